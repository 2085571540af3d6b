#pragma once
// The built zelk-host with its standard input and output on pipes that a benchmark reads and
// writes itself (no reader thread of a harness to wake), its folders under `home`.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace zelk::bench {

// A child process whose standard input and output are pipes that this process writes and
// reads itself. Dropping it closes the child's input, waits for the child to end and closes
// its output.
class ChildOnPipes {
 public:
  // Forks; the child runs `child` with the read end of its input and the write end of its
  // output, then exits.
  explicit ChildOnPipes(const std::function<void(int in, int out)>& child) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(in[1]);
      close(out[0]);
      child(in[0], out[1]);
      _exit(0);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~ChildOnPipes() {
    end();
    close(out_);
  }
  ChildOnPipes(const ChildOnPipes&) = delete;
  ChildOnPipes& operator=(const ChildOnPipes&) = delete;

  // Closes the child's input and waits for it to end; later calls do nothing.
  void end() {
    if (in_ < 0) return;
    close(in_);
    in_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  pid_t pid() const { return pid_; }
  int in() const { return in_; }    // the child's standard input
  int out() const { return out_; }  // the child's standard output

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// The built zelk-host on such pipes, its folders under `home`.
inline ChildOnPipes start_host_on_pipes(const std::string& binary,
                                        const std::filesystem::path& home) {
  return ChildOnPipes([&](int in, int out) {
    dup2(in, 0);
    dup2(out, 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("TMPDIR", home.c_str(), 1);
    setenv("ZELK_LOG", "warn", 1);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  });
}

}  // namespace zelk::bench
