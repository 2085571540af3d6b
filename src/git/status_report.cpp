/*
 * Gathers the state of a repository from several git runs into one JSON object. The root, branch
 * and status runs are required, and the first to fail ends the report with its error. Upstream
 * counts, recent commits and diff statistics are optional, so a failure there leaves its part
 * empty or zero.
 */
#include "git/status_report.h"

#include <nlohmann/json.hpp>

#include "git/output_parsers.h"
#include "text/utf8.h"

namespace zelk::git {

nlohmann::json parse_commit_rows(std::string_view log_text) {
  auto rows = nlohmann::json::array();
  for (auto line : nonempty_lines(log_text)) {
    std::string parts[4];
    for (int i = 0; i < 4; ++i) {
      // The fourth field takes the rest of the line, so a tab inside a subject survives: after
      // hash, author and age, "fix<tab>bug" stays one subject. A line with fewer tabs leaves its
      // later fields empty.
      const auto tab = i < 3 ? line.find('\t') : std::string_view::npos;
      parts[i] = std::string(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    rows.push_back(
        {{"age", parts[2]}, {"author", parts[1]}, {"hash", parts[0]}, {"subject", parts[3]}});
  }
  return rows;
}

Result<nlohmann::json> git_status_report(GitService& git, const nlohmann::json& args) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  return git_status_report_in(git, *folder);
}

Result<nlohmann::json> git_status_report_in(GitService& git, const CheckedRoot& folder) {
  auto root = git.run_git(folder, git_reads({"rev-parse", "--show-toplevel"}));
  if (!root) return std::unexpected(root.error());
  auto branch = git.run_git(folder, git_reads({"rev-parse", "--abbrev-ref", "HEAD"}));
  if (!branch) return std::unexpected(branch.error());
  auto status = git.run_git(folder, git_reads({"status", "--porcelain=v1"}));
  if (!status) return std::unexpected(status.error());
  // The upstream is the left side, so "3<tab>1" means 3 behind and 1 ahead. A branch without an
  // upstream makes git fail, and the empty text reads as 0 and 0.
  const auto counts =
      git.run_git_optional(folder, git_reads({"rev-list", "--left-right", "--count", "@{u}...HEAD"}));
  // The fields are parted by tabs (%x09) and their order, hash, author, age, subject, is the one
  // parse_commit_rows relies on.
  const auto log =
      git.run_git_optional(folder, git_reads({"log", "-6", "--pretty=format:%h%x09%an%x09%ar%x09%s"}));
  const auto unstaged_stat = git.run_git_optional(folder, git_reads({"diff", "--stat"}));
  const auto staged_stat = git.run_git_optional(folder, git_reads({"diff", "--cached", "--stat"}));

  const auto parsed = parse_git_status_porcelain(*status);
  const auto ahead_behind = parse_ahead_behind(counts);
  std::string diff_stat;
  // Staged statistics come first, with a line break between the two only when both have text.
  for (auto stat : {text::trim_whitespace(staged_stat), text::trim_whitespace(unstaged_stat)}) {
    if (stat.empty()) continue;
    if (!diff_stat.empty()) diff_stat += "\n";
    diff_stat += stat;
  }
  // "clean" is judged by the raw status text, so an untracked file is enough to make it false.
  return nlohmann::json{{"ahead", ahead_behind.ahead},
                        {"behind", ahead_behind.behind},
                        {"branch", text::trim_whitespace(*branch)},
                        {"clean", text::trim_whitespace(*status).empty()},
                        {"commits", parse_commit_rows(log)},
                        {"conflicts", to_json(parsed.conflicted)},
                        {"diff_stat", diff_stat},
                        {"has_conflicts", !parsed.conflicted.empty()},
                        {"root", text::trim_whitespace(*root)},
                        {"staged", to_json(parsed.staged)},
                        {"unstaged", to_json(parsed.unstaged)},
                        {"untracked", to_json(parsed.untracked)}};
}

}  // namespace zelk::git
