#pragma once
// The built zelk-host with its standard input and output on pipes that a benchmark reads and
// writes itself (no reader thread of a harness to wake), its folders under `home`.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace zelk::bench {

struct HostPipes {
  pid_t pid = -1;
  int in = -1;   // the host's standard input
  int out = -1;  // the host's standard output
};

inline HostPipes start_host_on_pipes(const std::string& binary,
                                     const std::filesystem::path& home) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("TMPDIR", home.c_str(), 1);
    setenv("ZELK_LOG", "warn", 1);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  return {pid, in[1], out[0]};
}

}  // namespace zelk::bench
