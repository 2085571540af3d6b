/*
 * Runs a job's acceptance command through the shell and folds whatever happens into a
 * VerifyOutcome. run_verify_command builds the process request, waits for it and sorts the result
 * into could not start, timed out or ran, with output_tail cutting the captured text in the last
 * two cases. describe_acceptance_failure then words a failed check, using plain values rather than
 * the outcome itself.
 */
#include "orchestration/acceptance.h"

#include <filesystem>
#include <vector>

#include "platform/process_runner.h"
#include "text/join.h"
#include "text/utf8.h"

namespace zelk::orchestration {

std::string output_tail(std::string_view output) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(at, end - at);
    // A carriage return goes only when a line feed follows it; one at the very end of unterminated
    // output stays.
    if (end < output.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    // Steps past the line feed, so a final one adds no empty line: "a\nb\n" gives "a" and "b".
    at = end + 1;
  }
  // With 25 lines the first five are erased; 20 or fewer are kept whole.
  if (lines.size() > kVerifyTailLines) {
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kVerifyTailLines));
  }
  return text::join(lines, "\n");
}

VerifyOutcome run_verify_command(const std::string& base, const std::string& command,
                                 const std::optional<std::string>& cwd,
                                 std::chrono::nanoseconds deadline,
                                 const runtime::CancellationToken& stop) {
  std::filesystem::path folder = base;
  // Only the blank test trims; the join uses the text as given.
  if (cwd && !text::trim_whitespace(*cwd).empty()) folder = folder / *cwd;

  platform::ProcessRequest request;
  request.program = "/bin/sh";
  request.args = {"-c", command};
  request.cwd = folder;
  request.timeout = deadline;
  // Without this the time-out branch below would have no partial output to show.
  request.keep_output_on_timeout = true;
  // Up to ten minutes of it: it must not outlive the host, stopped or killed meanwhile.
  request.ends_with_host = true;
  request.cancel = stop;

  VerifyOutcome outcome;
  outcome.command = command;
  auto ran = platform::run_process(request);
  if (!ran) {
    outcome.output_tail = "(could not start: " + ran.error() + ")";
    return outcome;
  }
  // Returns with exit_code unset and passed false, the defaults of VerifyOutcome, so a time-out
  // counts as a failure without an exit status.
  if (ran->timed_out) {
    // After a time-out the error stream holds the runner's own note, not the command's.
    outcome.output_tail = "(timed out)\n" + output_tail(ran->stdout);
    return outcome;
  }
  outcome.exit_code = ran->exit_code;
  outcome.passed = ran->exit_code == 0;
  // Standard error comes last, so when it fills 20 lines nothing of standard output is left in the
  // tail.
  outcome.output_tail = output_tail(ran->stdout + ran->stderr);
  return outcome;
}

std::string describe_acceptance_failure(bool child_finished, const std::string& stop_reason,
                                        const std::string& tail,
                                        std::optional<std::int32_t> exit_code) {
  const std::string exit_text = exit_code ? "exit " + std::to_string(*exit_code) : "no exit code";
  const std::string core = "acceptance command failed (" + exit_text + "): " + tail;
  // Tells a wrong result from an unfinished turn: in the second case the failed command is
  // presented as a consequence, with the stop reason named first.
  if (child_finished) {
    return "child turn finished; the produced code does not meet the acceptance command. " + core;
  }
  return "child turn did not finish (stop_reason=" + stop_reason +
         ") \u2014 it likely stopped before writing files; the acceptance failure is a symptom. " +
         core;
}

}  // namespace zelk::orchestration
