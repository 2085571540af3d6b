/*
 * Carries a lint request from detection to a report. run_linters asks detection which linters
 * apply, starts them one after another, and gathers either findings or a skip from each into one
 * LintRun. The functions after it only read that record: one line of summary, a prompt listing the
 * findings to fix, and the JSON that joins both with the counts.
 */
#include "alignment/lint_run.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "alignment/lint_detect.h"
#include "alignment/lint_output.h"
#include "platform/process_runner.h"
#include "text/utf8.h"

namespace zelk::alignment {
namespace {

constexpr std::chrono::seconds kLintLimit{30};
// ESLint's report repeats the source of every file with problems: room for large changes.
constexpr std::uint64_t kReportLimit = 256ull * 1024 * 1024;
constexpr std::size_t kFailureChars = 200;

// What one finished linter gave: its findings, or the skip that replaces them.
std::expected<std::vector<LintFinding>, LintSkipReason> run_one_linter(
    const DetectedLinter& linter, const std::string& root, std::chrono::nanoseconds limit,
    const std::optional<runtime::CancellationToken>& cancel) {
  platform::ProcessRequest request;
  // The program and its arguments are passed separately. The working directory is the root, which
  // relativize_finding_path relies on when a report names a relative file.
  request.program = linter.executable;
  request.args = linter_command_args(linter.tool, linter.files);
  request.cwd = root;
  request.timeout = limit;
  request.stdout_limit = kReportLimit;
  request.cancel = cancel;
  auto output = platform::run_process(request);
  if (!output) return std::unexpected(LintFailed{output.error()});
  if (output->timed_out) {
    // The cast drops fractions: a limit of 1500 ms is recorded as 1 second, and one below a second
    // as 0.
    return std::unexpected(TimedOut{static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(limit).count())});
  }
  auto findings = parse_lint_output(linter.tool, output->stdout, root);
  // Findings decide before anything else does. The exit code is not consulted, since linters
  // commonly exit with a nonzero code just because they found problems.
  if (!findings.empty()) return findings;
  const std::string_view rest = text::trim_whitespace_start(output->stdout);
  // Blank output or an array such as "[]" counts as a run without findings. Other text, for
  // example a plain error message, becomes the failure, cut to its first 200 characters.
  if (rest.empty() || rest.starts_with("[")) return findings;
  return std::unexpected(LintFailed{std::string(text::take_chars(output->stdout, kFailureChars))});
}

}  // namespace

std::chrono::nanoseconds lint_time_limit() {
  const char* env = std::getenv("ZELK_LINT_TIMEOUT_MS");
  if (env == nullptr) return kLintLimit;
  const std::string_view text(env);
  std::uint32_t ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // The whole text must be a number above zero that fits 32 bits, so "500ms", "0" and
  // "99999999999" all give the default. "500" gives half a second, while "60000" is capped at the
  // 30 seconds of kLintLimit.
  if (ec != std::errc() || end != text.data() + text.size() || ms == 0) return kLintLimit;
  return std::min<std::chrono::nanoseconds>(std::chrono::milliseconds(ms), kLintLimit);
}

LintRun run_linters(const std::string& root, const std::vector<std::string>& paths,
                    std::chrono::nanoseconds limit, LinterSources sources,
                    const std::optional<runtime::CancellationToken>& cancel) {
  // The steady clock is used because a change of the system time must not distort the duration,
  // which takes in detection as well as the linters.
  const auto start = std::chrono::steady_clock::now();
  auto detection = detect_linter_configs(root, paths, file_system_probes(root, sources));
  LintRun run;
  run.skips = std::move(detection.skips);
  // `limit` holds for each linter separately, so two linters with 30 seconds each can take about a
  // minute together. Findings stay in running order, grouped by tool.
  for (const auto& linter : detection.linters) {
    auto outcome = run_one_linter(linter, root, limit, cancel);
    // A linter that gave no usable result is listed under skips and not under ran; the loop goes
    // on, so the others still report.
    if (!outcome) {
      run.skips.push_back({linter.tool, std::move(outcome.error())});
      continue;
    }
    run.ran.push_back(linter.tool);
    std::ranges::move(*outcome, std::back_inserter(run.findings));
  }
  run.duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
  return run;
}

// Once a linter has run, the line names the tools that did and their counts, and skips are left
// out. Otherwise the skips are searched twice, so a linter waiting for approval is named ahead of
// a missing one, whatever their order in the list.
std::string summarize_lint_run(const LintRun& run) {
  if (!run.ran.empty()) {
    std::string out;
    for (std::size_t i = 0; i < run.ran.size(); ++i) {
      if (i > 0) out += " + ";
      out += lint_tool_name(run.ran[i]);
    }
    if (run.findings.empty()) return out + " · clean";
    return out + " · " + std::to_string(run.error_count()) + " error(s) · " +
           std::to_string(run.warning_count()) + " warning(s)";
  }
  for (const auto& skip : run.skips) {
    if (std::holds_alternative<NotApproved>(skip.reason)) {
      return "the workspace's own " + std::string(lint_tool_name(skip.tool)) +
             " not run without approval";
    }
  }
  for (const auto& skip : run.skips) {
    if (std::holds_alternative<BinaryMissing>(skip.reason)) {
      return std::string(lint_tool_name(skip.tool)) + " not installed";
    }
  }
  return "No linter configured for these files";
}

std::string lint_fix_prompt(const std::vector<LintFinding>& findings, std::size_t most) {
  if (findings.empty()) return "";
  // Pointers are sorted so that the caller's findings keep their order and no strings are copied;
  // they are valid because `findings` outlives this call.
  std::vector<const LintFinding*> sorted;
  for (const auto& f : findings) sorted.push_back(&f);
  std::ranges::stable_sort(sorted, [](const LintFinding* a, const LintFinding* b) {
    const bool a_error = a->severity == LintSeverity::Error;
    const bool b_error = b->severity == LintSeverity::Error;
    if (a_error != b_error) return a_error;
    if (a->path != b->path) return a->path < b->path;
    return a->line < b->line;
  });
  std::string out =
      "Fix these lint findings before I keep the change. Re-run the linter after editing and "
      "report what is left:";
  for (std::size_t i = 0; i < sorted.size() && i < most; ++i) {
    const LintFinding& f = *sorted[i];
    out += "\n- " + f.path + ":" + std::to_string(f.line) + " [" +
           std::string(lint_tool_name(f.tool)) + "/" + f.rule + "] " + f.message;
  }
  // With 43 findings and `most` at 40, the list ends in "… 3 more"; with 40 or fewer this line is
  // absent.
  if (sorted.size() > most) out += "\n… " + std::to_string(sorted.size() - most) + " more";
  return out;
}

nlohmann::json lint_result_json(const LintRun& run) {
  nlohmann::json out = lint_run_json(run);
  out["summary"] = summarize_lint_run(run);
  out["error_count"] = run.error_count();
  out["warning_count"] = run.warning_count();
  // The prompt lists at most 40 findings, while "findings" in the same object holds all of them.
  out["fix_prompt"] = lint_fix_prompt(run.findings, 40);
  return out;
}

}  // namespace zelk::alignment
