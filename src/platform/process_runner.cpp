#include "platform/process_runner.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/child_process.h"
#include "platform/process_sessions.h"
#include "platform/pty.h"
#include "text/utf8.h"

namespace zelk::platform {
namespace {

// A process may fork while we look; look again until nothing is left, as a terminal's end
// does.
constexpr int kLeftoverSweepRounds = 200;

// What a stopped child started that left its group (a daemon, a setsid) but carries its tag
// `marker`: killed with it, not left to run on after the host.
void end_tagged_leftovers(int group, const std::string& marker) {
  for (int round = 0; round < kLeftoverSweepRounds; ++round) {
    const auto left = live_processes_of_terminal(group, marker);
    if (left.empty()) return;
    for (int pid : left) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

std::expected<ProcessOutput, std::string> run_process(const ProcessRequest& request) {
  ChildSpec spec;
  spec.program = request.program;
  spec.args = request.args;
  spec.cwd = request.cwd;
  spec.env = request.env;
  std::string marker;
  if (request.ends_with_host) {
    const EnvChange tag = next_terminal_tag_change();
    marker = tag.first + "=" + tag.second.value_or("");
    spec.env.push_back(tag);
  }
  int started = 0;
  spec.on_started = [&](int pid) {
    started = pid;
    if (request.on_started) request.on_started(pid);
  };

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::ceil<std::chrono::steady_clock::duration>(request.timeout);
  auto run = run_child(spec, {request.stdout_limit, request.stderr_limit, request.stdout_enough},
                       deadline, request.cancel ? &*request.cancel : nullptr);
  if (!run) {
    const char* stage = run.error().stage == ChildError::Stage::Spawn ? "spawn " : "wait ";
    return std::unexpected(stage + request.program + ": " + run.error().message);
  }

  if (run->end != ChildEnd::Finished && !marker.empty() && started > 0) {
    end_tagged_leftovers(started, marker);
  }
  if (run->end == ChildEnd::Cancelled) {
    return std::unexpected(request.program + " cancelled");
  }

  ProcessOutput output;
  // A child that exited but left processes holding its output open has still finished:
  // its status and what it wrote are the answer. Only a child still running at the
  // deadline is a time-out.
  if (run->end == ChildEnd::Deadline && !run->exited) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(request.timeout).count();
    output.stderr = request.program + " timed out after " + std::to_string(seconds) + "s";
    output.timed_out = true;
    if (request.keep_output_on_timeout) output.stdout = text::decode_utf8_lossy(run->out);
    return output;
  }

  output.stdout_truncated = run->out.size() >= request.stdout_limit || run->out_dropped;
  output.truncated = output.stdout_truncated || run->err.size() >= request.stderr_limit;
  output.stdout = text::decode_utf8_lossy(run->out);
  output.stderr = text::decode_utf8_lossy(run->err);
  if (run->exit_code) output.exit_code = static_cast<std::int32_t>(*run->exit_code);
  return output;
}

}  // namespace zelk::platform
