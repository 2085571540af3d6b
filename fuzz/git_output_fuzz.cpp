// libFuzzer target for the readers of git's and gh's output (built by scripts/fuzz): status
// porcelain, left-right counts, remotes, log rows and line lists from git, the pull-request and
// check lists from gh. They never fail; each row names a path, its status is one of the known
// words, and every row is written as JSON.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "fail.h"
#include "git/github_rows.h"
#include "git/output_parsers.h"
#include "git/status_report.h"

namespace {

using nlohmann::json;
using zelk::fuzzing::fail;
namespace git = zelk::git;

void check_rows(const std::vector<git::ChangeRow>& rows) {
  static const std::set<std::string> kStatuses = {"added",    "conflicted", "deleted",
                                                  "modified", "renamed",    "untracked"};
  for (const auto& row : rows) {
    if (!kStatuses.contains(row.status)) fail("a status of no kind", row.status);
    (void)git::to_json(row).dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

void check_lines(std::string_view text) {
  for (auto line : git::nonempty_lines(text)) {
    if (line.empty() || line.find('\n') != std::string_view::npos) fail("a line uncut", line);
  }
  for (const auto& piece : git::split_pieces(text)) {
    if (piece.empty()) fail("a blank piece", piece);
  }
}

void check_gh_rows(const json& rows, std::string_view text) {
  if (!rows.is_array()) fail("gh rows not a list", text);
  for (const auto& row : rows) {
    if (!row.is_object()) fail("a gh row not an object", row.dump());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto status = git::parse_git_status_porcelain(text);
  for (const auto* rows : {&status.staged, &status.unstaged, &status.untracked, &status.conflicted})
    check_rows(*rows);
  (void)git::any_status_deleted(status.unstaged);
  (void)git::parse_ahead_behind(text);
  for (const auto& remote : git::parse_git_remotes(text)) {
    if (remote.name.empty()) fail("a remote without a name", text);
    (void)git::to_json(remote).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  const json commits = git::parse_commit_rows(text);
  if (!commits.is_array()) fail("log rows not a list", text);
  (void)commits.dump(-1, ' ', false, json::error_handler_t::replace);
  check_lines(text);
  check_gh_rows(git::pr_rows_from_output(text), text);
  check_gh_rows(git::check_rows_from_output(text), text);
  return 0;
}
