/*
 * Produces the diff text of a folder or of a single path and can break it into hunks. git_diff
 * runs git under a time limit and an output cap, tries a comparison with an empty file when a path
 * gives no text, and then shortens the result for display. git_diff_hunks works on that shortened
 * text, so hunks beyond the cut are absent from its answer and its truncated flag matters to the
 * reader.
 */
#include "git/diff.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "json/args.h"
#include "git/untracked_diff.h"
#include "services/literal_path.h"
#include "text/utf8.h"

namespace zelk::git {
namespace {

using nlohmann::json;
using protocol::Answer;
using protocol::Error;

json hunk_record(std::size_t index, const std::string& header, const std::string& body) {
  return {{"body", body},   {"header", header}, {"index", index}, {"new_count", 0},
          {"new_start", 0}, {"old_count", 0},   {"old_start", 0}};
}

}  // namespace

bool truncate_diff(std::string& diff, std::size_t limit) {
  // A text of exactly the limit stays whole. The marker is added after the cut, so a shortened
  // text can end up longer than the limit by the marker's length.
  if (diff.size() <= limit) return false;
  // With a limit of 10 and a three-byte character at bytes 9 to 11, byte 10 is a continuation
  // byte, so the cut moves back to 9 and the character goes entirely.
  std::size_t cut = limit;
  // Step back over continuation bytes so the cut lands before a character's first byte.
  while (cut > 0 && (static_cast<unsigned char>(diff[cut]) & 0xC0) == 0x80) --cut;
  diff.resize(cut);
  diff += kDiffTruncatedMarker;
  return true;
}

json split_hunks(std::string_view diff) {
  json hunks = json::array();
  std::optional<std::string> header;
  std::string body;
  // Tells a body without lines from one that holds a single empty line. Testing body.empty() would
  // confuse the two and lose the line feed after an empty first line.
  bool body_empty = true;
  auto close = [&] {
    // The index is the array's size before the push, so hunks count from 0. Before the first "@@"
    // line there is no header and nothing is recorded.
    if (header) hunks.push_back(hunk_record(hunks.size(), *header, body));
  };
  while (!diff.empty()) {
    const auto nl = diff.find('\n');
    std::string_view line = diff.substr(0, nl);
    // A last line without a line feed uses up the rest of the text, which ends the loop.
    diff = nl == std::string_view::npos ? std::string_view() : diff.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= 2 && line.starts_with("@@")) {
      close();
      header = std::string(line);
      body.clear();
      body_empty = true;
    } else if (header) {
      if (!body_empty) body += '\n';
      body += line;
      body_empty = false;
    }
  }
  // No further "@@" line follows the last hunk to close it, so it would be lost without this call.
  close();
  return hunks;
}

Answer git_diff(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  const bool staged = zelk::json::arg_bool_any(args, {"staged"}, false);
  std::optional<services::LiteralPath> path;
  // An empty path means the same as none: the diff then covers the folder.
  if (auto raw = zelk::json::arg_string_any(args, {"path"}); raw && !raw->empty()) {
    auto checked = services::literal_path_in(folder->path(), *raw);
    if (!checked) return std::unexpected(Error::invalid_argument(std::move(checked.error())));
    path = std::move(*checked);
  }

  std::vector<std::string> diff_args = {"diff"};
  if (staged) diff_args.push_back("--cached");
  // Without a path the diff covers the workspace's own folder, which may be a subfolder of
  // its repository, as the status does.
  auto scope = path ? *path : services::literal_path_in(folder->path(), ".").value();
  auto run = git.run_git_raw(*folder, git_reads(std::move(diff_args), {scope}),
                             git.options().diff_timeout, kDiffOutputCap);
  if (!run) return std::unexpected(run.error());
  // Checked before the output is used, so a diff that was broken off by the time limit is not
  // shown as a complete one.
  if (run->timed_out)
    return std::unexpected(Error(protocol::ErrorKind::TimedOut, "git diff timed out"));
  // git's own failures (outside a repository, say) read as no diff.
  std::string diff = std::move(run->stdout);

  if (path && text::trim_whitespace(diff).empty()) {
    // An untracked file has no diff against the index: compare it with an empty file.
    diff = untracked_file_diff(*folder, *path, kDiffOutputCap);
  }
  const bool truncated = truncate_diff(diff);
  return json{{"diff", diff},
              {"path", path ? path->text() : std::string()},
              {"staged", staged},
              {"truncated", truncated}};
}

Answer git_diff_hunks(const json& args, GitService& git) {
  auto diff = git_diff(args, git);
  if (!diff) return diff;
  return json{{"hunks", split_hunks((*diff)["diff"].get_ref<const std::string&>())},
              {"path", (*diff)["path"]},
              {"staged", (*diff)["staged"]},
              {"truncated", (*diff)["truncated"]}};
}

}  // namespace zelk::git
