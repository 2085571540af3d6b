/*
 * Runs a child process with its outputs sent to files in a scratch folder, waits for it, reads the
 * files back and removes the folder. Failures are not thrown: the result keeps its exit code of
 * -1.
 */
#include "support/command_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/host_folders.h"

extern char** environ;

namespace zelk::testing {
namespace {}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  CommandResult result;
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so pattern then
  // holds the real path.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelk-cmd-XXXXXX";
  if (!mkdtemp(pattern.data())) return result;
  const std::filesystem::path scratch = pattern;
  const auto out_file = scratch / "out";
  const auto err_file = scratch / "err";

  // Outputs go to files, so a chatty child can never block on a full pipe.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // File actions run in the order added, so the output files are opened before the child changes
  // folder.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  // These pointers borrow from argv, which outlives the spawn.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) {
    int status = 0;
    // A signal may interrupt the wait, which then starts again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    result.out = read_file_bytes(out_file);
    result.err = read_file_bytes(err_file);
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return result;
}

}  // namespace zelk::testing
