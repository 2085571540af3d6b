/*
 * Reads the text that git prints for status, ahead and behind counts and remotes, and turns it
 * into rows and JSON. nonempty_lines does the splitting for the status, the remotes and
 * split_pieces. None of the parsers reports an error: a field or line that does not fit is skipped
 * or takes a default.
 */
#include "git/output_parsers.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <set>

#include "git/quoted_paths.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::git {
namespace {

std::string status_word(char letter) {
  switch (letter) {
    case 'A':
      return "added";
    case 'D':
      return "deleted";
    case 'R':
      return "renamed";
    case '?':
      return "untracked";
    case 'U':
      return "conflicted";
    // Letters without a word of their own, such as M or T, count as modified.
    default:
      return "modified";
  }
}

ChangeRow change_row(std::string_view path_text, std::string status) {
  auto paths = read_status_paths(path_text);
  return ChangeRow{std::move(paths.path), std::move(status), std::move(paths.old_path)};
}

// The part of a status line from its fourth byte on; empty when that byte does not begin
// a character, so a path never starts inside a multi-byte sequence.
std::string_view path_part(std::string_view line) {
  // A status line is two letters, a space and the path, so in "M  a.c" the path begins at index 3.
  if (line.size() <= 3) return {};
  const auto lead = static_cast<unsigned char>(line[3]);
  // Bytes of the form 10xxxxxx continue a UTF-8 character: 0xA9 & 0xC0 is 0x80, so 0xA9 cannot
  // begin a path.
  if ((lead & 0xC0) == 0x80) return {};
  return line.substr(3);
}

// std::from_chars takes no plus sign, so one is removed first. The whole field must then be a
// number that fits 32 bits: "+5" gives 5, while "12x", "-3" and "4294967296" give 0.
std::uint32_t read_count(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  std::uint32_t value = 0;
  const auto* end = field.data() + field.size();
  auto [ptr, ec] = std::from_chars(field.data(), end, value);
  if (field.empty() || ec != std::errc() || ptr != end) return 0;
  return value;
}

}  // namespace

// The views point into `text`, which must outlive them. Leading spaces stay, because in " M a.c"
// the first one is a status column.
std::vector<std::string_view> nonempty_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Unlike nonempty_lines this trims each line, drops blank ones and returns copies.
std::vector<std::string> split_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  for (auto line : nonempty_lines(text)) {
    auto trimmed = text::trim_whitespace(line);
    if (!trimmed.empty()) pieces.emplace_back(trimmed);
  }
  return pieces;
}

PorcelainStatus parse_git_status_porcelain(std::string_view text) {
  PorcelainStatus out;
  for (auto line : nonempty_lines(text)) {
    // Reading line[0] needs a line that is not empty, which nonempty_lines guarantees; the second
    // letter may be missing.
    const char x = line[0];
    const char y = line.size() > 1 ? line[1] : ' ';
    const auto path = path_part(line);
    // The pairs come before the single letters: "AA" and "DD" mean conflicts, and would otherwise
    // be listed as staged and unstaged changes.
    if (x == '?' && y == '?') {
      out.untracked.push_back(change_row(path, "untracked"));
    } else if (x == 'U' || y == 'U' || (x == 'D' && y == 'D') || (x == 'A' && y == 'A')) {
      out.conflicted.push_back(change_row(path, "conflicted"));
    } else {
      // The first letter is the index and the second the working tree, so "MM a.c" gives a row in
      // both lists and " M a.c" only an unstaged one.
      if (x != ' ') out.staged.push_back(change_row(path, status_word(x)));
      if (y != ' ') out.unstaged.push_back(change_row(path, status_word(y)));
    }
  }
  return out;
}

AheadBehind parse_ahead_behind(std::string_view text) {
  const auto fields = text::split_ascii_words(text);
  // With fewer than two fields the result keeps its default values.
  if (fields.size() < 2) return {};
  return {read_count(fields[0]), read_count(fields[1])};
}

std::vector<RemoteRow> parse_git_remotes(std::string_view text) {
  std::vector<RemoteRow> rows;
  std::set<std::string> seen;
  for (auto line : nonempty_lines(text)) {
    const auto fields = text::split_ascii_words(line);
    if (fields.size() < 2) continue;
    // A line without a third field counts as fetch; otherwise "(push)" loses its brackets and
    // becomes "push".
    std::string_view kind = "fetch";
    if (fields.size() > 2) {
      kind = fields[2];
      while (!kind.empty() && (kind.front() == '(' || kind.front() == ')')) kind.remove_prefix(1);
      while (!kind.empty() && (kind.back() == '(' || kind.back() == ')')) kind.remove_suffix(1);
    }
    RemoteRow row{std::string(fields[0]), std::string(fields[1]), std::string(kind)};
    // The first line for a name and kind wins. A remote listed for fetch and push gives two rows,
    // but a second push address for it is dropped.
    if (!seen.insert(row.name + ":" + row.kind).second) continue;
    rows.push_back(std::move(row));
  }
  return rows;
}

bool any_status_deleted(const std::vector<ChangeRow>& rows) {
  for (const auto& row : rows) {
    // Must match the word status_word gives for 'D'. Conflicted rows do not count, even when both
    // sides deleted the file.
    if (row.status == "deleted") return true;
  }
  return false;
}

nlohmann::json to_json(const ChangeRow& row) {
  // Both arms are wrapped as JSON because the conditional needs one common type.
  return {{"old_path", row.old_path ? nlohmann::json(*row.old_path) : nlohmann::json(nullptr)},
          {"path", row.path},
          {"status", row.status}};
}

nlohmann::json to_json(const std::vector<ChangeRow>& rows) {
  // Starting from an array makes an empty list print as [] and not as null.
  auto list = nlohmann::json::array();
  for (const auto& row : rows) list.push_back(to_json(row));
  return list;
}

nlohmann::json to_json(const RemoteRow& row) {
  return {{"kind", row.kind}, {"name", row.name}, {"url", row.url}};
}

}  // namespace zelk::git
