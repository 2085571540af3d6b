/*
 * Runs git for prompt text and folds the result into three outcomes. A run must pass the
 * cancellation test and then the caller's root check, and git is given the checked root, not the
 * path that came in. Output is returned only for a run that ended in time with exit code 0.
 */
#include "prompt/git_runs.h"

#include "services/git_runner.h"
#include "text/utf8.h"

namespace zelk::prompt {

GitRun run_prompt_git(const std::filesystem::path& root, const std::vector<std::string>& args,
                      const GitRunOptions& options) {
  // Reported as Failed because the git mention words NotStarted as a missing repository, which a
  // cancelled turn does not show.
  if (options.cancel && options.cancel->cancelled()) return {GitRunEnd::Failed, {}};
  if (!options.check_root) return {GitRunEnd::NotStarted, {}};
  auto checked = options.check_root(root.native());
  if (!checked) return {GitRunEnd::NotStarted, {}};
  services::GitRunLimits limits;
  limits.program = options.program;
  limits.timeout = options.timeout;
  limits.cancel = options.cancel;
  limits.on_started = options.on_started;
  auto run = services::run_git(*checked, services::git_reads(args), limits);
  if (!run) {
    // The runner words a start failure "spawn <program>: ..."; cancellation and wait
    // failures mean git did start.
    const bool spawned = !run.error().starts_with("spawn ");
    return {spawned ? GitRunEnd::Failed : GitRunEnd::NotStarted, {}};
  }
  if (run->timed_out || run->exit_code != 0) return {GitRunEnd::Failed, {}};
  return {GitRunEnd::Succeeded, std::string(text::trim_whitespace(run->stdout))};
}

std::vector<std::string> trimmed_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // After the last piece start becomes size + 1, which ends the loop. With "a\n" the empty piece
  // at start 2 is still visited, then dropped.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto line = text::trim_whitespace(std::string_view(text).substr(start, end - start));
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace zelk::prompt
