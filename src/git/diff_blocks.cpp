/*
 * Scans a message for closed fences tagged diff or patch and turns each one with a body into a
 * record of target path and trimmed text. extract_fenced_diffs does the scan and asks
 * diff_target_path for the name; extract_diff_blocks runs the same scan and adds an id by
 * position. The records hold their own copies of the text.
 */
#include "git/diff_blocks.h"

#include "text/lines.h"
#include "text/utf8.h"

namespace zelk::git {
namespace {

constexpr std::string_view kFence = "```";

// The rest of `line` after `prefix`, when it starts with it.
std::optional<std::string_view> after(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  return line.substr(prefix.size());
}

// Built by appending: g++ 12 at -O3 warns wrongly about `"b" + std::to_string(n)`.
std::string numbered(std::string_view prefix, std::size_t n, std::string_view suffix) {
  std::string out(prefix);
  out.append(std::to_string(n));
  out.append(suffix);
  return out;
}

}  // namespace

std::optional<std::string> diff_target_path(std::string_view diff) {
  for (auto raw : text::split_lines(diff)) {
    auto line = text::trim_whitespace(raw);
    // Lines are tried in order and the first match wins, so "--- a/old.c" above "+++ b/new.c"
    // gives "old.c". For a new file the "--- /dev/null" line matches nothing and the "+++" line
    // below it names the file.
    if (auto rest = after(line, "+++ b/")) return std::string(*rest);
    if (line != "+++ /dev/null") {
      if (auto rest = after(line, "+++ ")) return std::string(*rest);
    }
    if (auto rest = after(line, "--- a/")) return std::string(*rest);
    if (line != "--- /dev/null") {
      if (auto rest = after(line, "--- ")) return std::string(*rest);
    }
  }
  return std::nullopt;
}

std::vector<FencedDiff> extract_fenced_diffs(std::string_view text) {
  std::vector<FencedDiff> blocks;
  std::size_t pos = 0;
  while (true) {
    // The next fence opened with a diff or patch tag; other fences are passed over.
    std::size_t open = pos;
    std::size_t opener_len = 0;
    while ((open = text.find(kFence, open)) != std::string_view::npos) {
      auto tail = text.substr(open + kFence.size());
      if (tail.starts_with("diff")) {
        // Three backticks and the four letters of the tag; "patch" below makes eight.
        opener_len = 7;
        break;
      }
      if (tail.starts_with("patch")) {
        opener_len = 8;
        break;
      }
      // One byte on, not three, so that four backticks before "diff" still match from the second
      // one.
      ++open;
    }
    if (open == std::string_view::npos) break;

    const std::size_t body_start = open + opener_len;
    // The search starts right behind the tag, so a fence closed on the very next line is found
    // too; its body is empty and gets skipped.
    const std::size_t close = text.find("\n```", body_start);
    if (close == std::string_view::npos) break;

    auto body = text::trim_whitespace(text.substr(body_start, close - body_start));
    const auto opener = text.substr(open, opener_len);
    if (body.starts_with(opener)) body = text::trim_whitespace(body.substr(opener.size()));
    // Past the line feed and the three backticks, or the closing fence would be read as the next
    // opener.
    pos = close + 4;

    if (body.empty()) continue;
    auto path = diff_target_path(body);
    // The number counts kept blocks, with or without a path: a nameless diff after one kept block
    // becomes "patch_2.diff".
    blocks.push_back({path ? std::move(*path) : numbered("patch_", blocks.size() + 1, ".diff"),
                      std::string(body)});
  }
  return blocks;
}

std::vector<DiffBlock> extract_diff_blocks(std::string_view text) {
  std::vector<DiffBlock> blocks;
  for (auto& fenced : extract_fenced_diffs(text)) {
    blocks.push_back(
        {numbered("b", blocks.size(), ""), std::move(fenced.file_path), std::move(fenced.raw)});
  }
  return blocks;
}

}  // namespace zelk::git
