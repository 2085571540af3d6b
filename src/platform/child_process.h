#pragma once
// Short-lived child programs (git, gh, tool probes, agents' commands): everything the host
// starts other than terminal shells. Each child gets standard input from /dev/null (the
// host's own standard input is the front end's request channel), runs in a process group
// of its own, and has its standard output and standard error drained together while it
// runs. A deadline or a cancellation kills the whole group; the child is always reaped.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.h"

namespace zelk::runtime {
class CancellationToken;
}

namespace zelk::platform {

struct ChildSpec {
  std::string program;  // a name without "/" is searched on the host's PATH
  std::vector<std::string> args{};
  std::optional<std::filesystem::path> cwd{};
  std::vector<EnvChange> env{};  // changes to the host's environment
  // Called on the caller's thread with the child's id once it has started, before the run
  // watches its deadline: a test holds the run here until its child has done its part.
  std::function<void(int pid)> on_started{};
};

struct CaptureLimits {
  std::uint64_t stdout_limit = 0;
  std::uint64_t stderr_limit = 0;
  // Asked after each read of standard output with all that was kept of it: once it answers
  // true, no more is kept, as past the limit. A reader that needs only a head stops there.
  std::function<bool(std::string_view kept)> stdout_enough{};
};

enum class ChildEnd {
  Finished,   // the child exited and both streams reached their end
  Deadline,   // the deadline passed first; the group was killed
  Cancelled,  // the token fired first; the group was killed
};

struct ChildRun {
  ChildEnd end = ChildEnd::Finished;
  std::string out;           // the first stdout_limit bytes of standard output
  std::string err;           // the first stderr_limit bytes of standard error
  bool out_dropped = false;  // standard output went on past what was kept
  // Whether the child itself had exited before the run ended. With Deadline or Cancelled
  // this means that only processes it left behind were still holding its output open.
  bool exited = false;
  std::optional<int> exit_code;    // set when it exited by itself with a status
  std::optional<int> term_signal;  // set when a signal ended it
};

struct ChildError {
  enum class Stage { Spawn, Wait };
  Stage stage = Stage::Spawn;
  std::string message;  // the operating system's text ("No such file or directory")
};

// Starts `spec` and waits until it has exited and both streams are closed, `deadline`
// passes or `cancel` fires. Output past a limit is read and dropped, so a chatty child
// never stalls on a full pipe. A start failure (missing program, a working folder that
// does not exist, exec refused) is an error, never an exit status.
std::expected<ChildRun, ChildError> run_child(const ChildSpec& spec, const CaptureLimits& limits,
                                              std::chrono::steady_clock::time_point deadline,
                                              const runtime::CancellationToken* cancel = nullptr);

}  // namespace zelk::platform
