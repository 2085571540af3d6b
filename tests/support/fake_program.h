#pragma once
// Stand-ins for outside programs (git, gh, ...): a shell script with canned output, exit
// code and optional sleep, in a folder that a test puts first on PATH. Each run records
// its arguments (one per line) and then its process id beside the script, so a test that
// has seen the id has seen the arguments too.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelk::testing {

struct FakeProgramSpec {
  std::string name{};
  std::string out{};  // written to standard output
  std::string err{};  // written to standard error
  int exit_code = 0;
  std::optional<int> sleep_seconds{};  // slept in a child process, after the output
  // Shell lines run after the output in place of the fixed exit: a stand-in that keeps
  // state in files (its arguments are "$@"; its own folder is "$FAKE_DIR").
  std::string body{};
};

class FakePrograms {
 public:
  explicit FakePrograms(std::filesystem::path folder);

  // Writes (or replaces) the program; answers its full path.
  std::filesystem::path add(const FakeProgramSpec& spec);
  const std::filesystem::path& folder() const { return folder_; }
  // The folder followed by the test's own PATH, for a child's environment.
  std::string path_env() const;

  // The arguments of the last run, or none when the program has not run.
  std::optional<std::vector<std::string>> last_args(const std::string& name) const;
  // The process id of the last run (the script's own, which leads its process group).
  std::optional<int> last_pid(const std::string& name) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace zelk::testing
