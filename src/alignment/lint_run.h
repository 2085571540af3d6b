#pragma once
// One lint run: detection, each linter started in turn under a time limit, and the report
// the front end and the agent tool show.
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "alignment/lint_detect.h"
#include "alignment/lint_records.h"
#include "runtime/cancellation.h"

namespace zelk::alignment {

// 30 seconds, or `ZELK_LINT_TIMEOUT_MS` (whole milliseconds, tests only) when that is shorter.
std::chrono::nanoseconds lint_time_limit();

// Never fails: every problem is a skip. A fired `cancel` ends the running linter. `sources`
// says whether a linter inside the workspace may run.
LintRun run_linters(const std::string& root, const std::vector<std::string>& paths,
                    std::chrono::nanoseconds limit, LinterSources sources,
                    const std::optional<runtime::CancellationToken>& cancel = std::nullopt);

std::string summarize_lint_run(const LintRun& run);
// Errors first, then by path and line; at most `most` listed, then "… <N> more".
std::string lint_fix_prompt(const std::vector<LintFinding>& findings, std::size_t most);
// The run with "summary", "error_count", "warning_count" and "fix_prompt".
nlohmann::json lint_result_json(const LintRun& run);

}  // namespace zelk::alignment
