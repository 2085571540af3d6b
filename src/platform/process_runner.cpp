#include "platform/process_runner.h"

#include "platform/child_process.h"
#include "platform/pty.h"
#include "text/utf8.h"

namespace zelk::platform {

std::expected<ProcessOutput, std::string> run_process(const ProcessRequest& request) {
  ChildSpec spec;
  spec.program = request.program;
  spec.args = request.args;
  spec.cwd = request.cwd;
  spec.env = request.env;
  if (request.ends_with_host) spec.env.push_back(next_terminal_tag_change());
  spec.on_started = request.on_started;

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::ceil<std::chrono::steady_clock::duration>(request.timeout);
  auto run = run_child(spec, {request.stdout_limit, request.stderr_limit, request.stdout_enough},
                       deadline, request.cancel ? &*request.cancel : nullptr);
  if (!run) {
    const char* stage = run.error().stage == ChildError::Stage::Spawn ? "spawn " : "wait ";
    return std::unexpected(stage + request.program + ": " + run.error().message);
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
