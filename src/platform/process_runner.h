#pragma once
// The one way the host runs short-lived command-line programs whose output it needs (git,
// gh, agents' shell commands, tool probes); terminal shells are started elsewhere.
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
#include "runtime/cancellation.h"

namespace zelk::platform {

struct ProcessRequest {
  std::string program;  // usually a bare name such as "git", searched on PATH
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;  // none keeps the host's own
  std::chrono::nanoseconds timeout = std::chrono::seconds(60);
  std::uint64_t stdout_limit = 2 * 1024 * 1024;
  std::uint64_t stderr_limit = 512 * 1024;
  // Asked after each read of standard output with all that was kept of it; once it answers
  // true no more is kept, and what follows counts as past the limit.
  std::function<bool(std::string_view kept)> stdout_enough;
  std::vector<EnvChange> env;  // changes to the host's environment
  // Firing it kills the child's whole process group and fails the run with
  // "<program> cancelled". A caller that gives up on a run cancels it this way.
  std::optional<runtime::CancellationToken> cancel;
  // After a time-out, `stdout` holds what the child wrote before its deadline instead of
  // nothing.
  bool keep_output_on_timeout = false;
  // Sees the child's process id once it has started, before the time-out is watched.
  std::function<void(int pid)> on_started;
  // The child, and what it starts, is ended by the terminal watchdog should the host be
  // killed outright: for a child that may run for minutes. A cancellation or time-out then
  // also kills what it started that left its process group.
  bool ends_with_host = false;
};

struct ProcessOutput {
  std::string stdout;  // kept bytes, invalid UTF-8 replaced by U+FFFD
  std::string stderr;  // the same; after a time-out, "<program> timed out after <n>s"
  std::optional<std::int32_t> exit_code;  // absent after a time-out or a killing signal
  bool timed_out = false;
  bool truncated = false;         // a stream reached its limit
  bool stdout_truncated = false;  // standard output did, or went on past what was enough
};

// Runs the program and waits for it on the calling thread. The child reads /dev/null, runs
// in its own process group and is killed with that group on time-out or cancellation.
// Errors: "spawn <program>: <system text>" when it cannot start, "wait <program>: ..."
// when it cannot be waited for, "<program> cancelled". A nonzero exit is not an error.
std::expected<ProcessOutput, std::string> run_process(const ProcessRequest& request);

}  // namespace zelk::platform
