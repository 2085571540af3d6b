/*
 * Splits a unified diff into numbered hunks, rebuilds a patch from the accepted ones and applies
 * one patch per selection. parse_unified_diff is the base of it all: the other steps parse the raw
 * text again, so a hunk id holds only for the exact text it was numbered from.
 * build_selected_patch decides what a selection yields, and both the count and the apply go by its
 * answer. apply_selected_hunks refuses a request without patches before it runs anything.
 */
#include "git/diff_review.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "text/blank.h"

namespace zelk::git {
namespace {

bool is_file_start(std::string_view line) {
  return line.starts_with("diff --git ") || line.starts_with("diff -");
}
bool is_hunk_start(std::string_view line) {
  return line.starts_with("@@");
}
bool is_stop(std::string_view line) {
  return is_file_start(line) || is_hunk_start(line);
}

// Every line feed is a split; the carriage returns of CRLF text stay on their lines.
std::vector<std::string_view> split_keeping_cr(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  std::size_t start = 0;
  while (true) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // What follows the last line feed is a line even when empty: "a\n" gives "a" and "", so
      // joining with "\n" restores the input exactly.
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string join(const std::vector<std::string_view>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Takes off line feeds alone. A last line of one space is an empty context line, and cutting it
// would leave the hunk shorter than its "@@" counts say.
std::string_view trim_line_feeds(std::string_view text) {
  while (text.starts_with('\n')) text.remove_prefix(1);
  while (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

// The non-empty parts, each without line feeds at its ends, joined by one line feed.
std::string join_trimmed(std::string_view first, std::string_view second) {
  std::vector<std::string_view> parts;
  for (auto part : {trim_line_feeds(first), trim_line_feeds(second)}) {
    // Without this test a hunk that has no file header would start with an empty line.
    if (!part.empty()) parts.push_back(part);
  }
  return join(parts, "\n");
}

}  // namespace

bool is_diff_header_line(std::string_view line) {
  static constexpr std::array<std::string_view, 12> kPrefixes = {"index ",
                                                                 "--- ",
                                                                 "+++ ",
                                                                 "new file mode ",
                                                                 "deleted file mode ",
                                                                 "old mode ",
                                                                 "new mode ",
                                                                 "rename from ",
                                                                 "rename to ",
                                                                 "similarity index ",
                                                                 "dissimilarity index ",
                                                                 "\\ No newline at end of file"};
  return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                     [&](std::string_view prefix) { return line.starts_with(prefix); });
}

// Walks the lines once: a "diff" line starts a new header, an "@@" line takes everything up to the
// next stop line as its hunk, and other lines are passed over. The counter runs on across files,
// so two hunks in one file and one in the next get 0, 1 and 2.
std::vector<DiffHunkEntry> parse_unified_diff(std::string_view diff) {
  const auto lines = split_keeping_cr(diff);
  std::vector<DiffHunkEntry> entries;
  std::vector<std::string_view> header;
  std::uint32_t counter = 0;
  std::size_t i = 0;
  while (i < lines.size()) {
    const auto line = lines[i];
    if (is_file_start(line)) {
      // Replaces the header of the file before. Entries are made at "@@" lines only, so a file
      // section without hunks, such as a pure rename, leaves no entry.
      header = {line};
      ++i;
      while (i < lines.size() && !is_stop(lines[i])) {
        if (is_diff_header_line(lines[i])) header.push_back(lines[i]);
        ++i;
      }
      continue;
    }
    if (!is_hunk_start(line)) {
      // Holds the first header line only; the search above the hunk collects the full set.
      if (header.empty() && is_diff_header_line(line)) header = {line};
      ++i;
      continue;
    }

    // Without a "diff" line the file lines sit right above the hunk, possibly at the end of
    // the previous hunk's body.
    if (std::none_of(header.begin(), header.end(), is_file_start)) {
      std::vector<std::string_view> found;
      // Visits i - 1 down to 0, and nothing when i is 0. The lines are found bottom up, hence the
      // reverse copy below.
      for (std::size_t j = i; j-- > 0;) {
        if (is_stop(lines[j])) break;
        if (is_diff_header_line(lines[j])) found.push_back(lines[j]);
      }
      // When nothing is found the old header stays. That is how a second hunk of the same file
      // gets its header: the search stops at once at the "@@" line of the first.
      if (!found.empty()) header.assign(found.rbegin(), found.rend());
    }
    // The line counts in the "@@" line are not read. Body lines begin with a space, "+", "-" or
    // "\", so "@@" or "diff -" at the start of a line ends the hunk.
    std::size_t end = i + 1;
    while (end < lines.size() && !is_stop(lines[end])) ++end;
    std::vector<std::string_view> body(lines.begin() + i + 1, lines.begin() + end);
    entries.push_back({join(header, "\n"), std::string(line), join(body, "\n"), counter++});
    i = end;
  }
  return entries;
}

// Drops the file header but keeps the index over the whole diff, so these numbers can be passed to
// build_file_patch as they are.
std::vector<DiffHunk> parse_diff_hunks(std::string_view diff) {
  std::vector<DiffHunk> hunks;
  for (auto& entry : parse_unified_diff(diff)) {
    hunks.push_back({std::move(entry.hunk_header), std::move(entry.body), entry.index});
  }
  return hunks;
}

// The patch follows the order of the diff, not of `accepted`; repeated and unknown ids change
// nothing. With three hunks, {2, 0, 2, 9} picks hunks 0 and 2.
std::string build_file_patch(std::string_view diff, const std::vector<std::uint32_t>& accepted) {
  const auto entries = parse_unified_diff(diff);
  std::vector<const DiffHunkEntry*> chosen;
  for (const auto& entry : entries) {
    if (std::find(accepted.begin(), accepted.end(), entry.index) != accepted.end()) {
      chosen.push_back(&entry);
    }
  }
  // The refusal comes back as an ordinary string, so a caller must compare with it before using
  // the result as a patch.
  if (chosen.empty()) return std::string(kSelectHunkRefusal);

  std::vector<std::string> groups;
  std::size_t start = 0;
  while (start < chosen.size()) {
    std::size_t end = start;
    std::vector<std::string> hunk_texts;
    // Neighbouring hunks with equal header text form one group, so the header is written once
    // ahead of them.
    while (end < chosen.size() && chosen[end]->file_header == chosen[start]->file_header) {
      hunk_texts.push_back(join_trimmed(chosen[end]->hunk_header, chosen[end]->body));
      ++end;
    }
    // Taken only now that hunk_texts is complete; views made while it grew could dangle when the
    // strings moved.
    std::vector<std::string_view> views(hunk_texts.begin(), hunk_texts.end());
    groups.push_back(join_trimmed(chosen[start]->file_header, join(views, "\n")));
    start = end;
  }
  std::vector<std::string_view> views(groups.begin(), groups.end());
  auto patch = join(views, "\n\n");
  // The trimming took off the final line feed, and git reports a patch as corrupt when its last
  // line lacks one.
  if (!patch.ends_with('\n')) patch += '\n';
  return patch;
}

// A diff without hunks is all or nothing, as the flag says. Once there are hunks the flag has no
// effect, and an empty list of ids means no patch.
std::string build_selected_patch(const DiffSelection& selection) {
  if (parse_unified_diff(selection.raw).empty()) {
    return selection.apply_whole_when_empty ? selection.raw : std::string();
  }
  if (selection.accepted_hunk_ids.empty()) return {};
  auto patch = build_file_patch(selection.raw, selection.accepted_hunk_ids);
  // Keeps the refusal text from being passed on as if it were a patch.
  return patch == kSelectHunkRefusal ? std::string() : patch;
}

SelectedHunkCount group_selected_hunks(const std::vector<DiffSelection>& selections) {
  SelectedHunkCount count;
  for (const auto& selection : selections) {
    if (text::is_blank(build_selected_patch(selection))) continue;
    ++count.patches;
    const auto entries = parse_unified_diff(selection.raw);
    if (entries.empty()) {
      // A diff applied whole has no hunk to count, so it stands for one.
      ++count.hunks;
      continue;
    }
    for (auto id : selection.accepted_hunk_ids) {
      // The bool adds 1 for an id that names a hunk and 0 otherwise: {0, 7} on a diff of two hunks
      // adds 1.
      count.hunks += std::any_of(entries.begin(), entries.end(),
                                 [id](const DiffHunkEntry& entry) { return entry.index == id; });
    }
  }
  return count;
}

DiffApplyResult apply_selected_hunks(const std::vector<DiffSelection>& selections,
                                     const std::filesystem::path& folder,
                                     const DiffApplyOptions& options) {
  const auto count = group_selected_hunks(selections);
  if (count.hunks == 0 && count.patches == 0) {
    return {false, std::string(kSelectHunkRefusal), {}};
  }
  std::vector<std::string> affected;
  // Shared by the failure and success returns. Two selections may touch the same file, and
  // std::unique drops only neighbours, so the sort must come first.
  const auto sorted_affected = [&affected] {
    std::sort(affected.begin(), affected.end());
    affected.erase(std::unique(affected.begin(), affected.end()), affected.end());
    return affected;
  };
  std::size_t applied = 0;
  for (const auto& selection : selections) {
    const auto patch = build_selected_patch(selection);
    if (text::is_blank(patch)) continue;
    auto result = apply_diff_with_backup(std::nullopt, patch, folder, options);
    if (!result) {
      const auto label =
          selection.file_path.empty() ? "patch " + selection.id : selection.file_path;
      // The paths of the patches before this one go out with the error, since those changes stay
      // in the folder.
      return {false, label + ": " + result.error(), sorted_affected()};
    }
    // The last element is text, not a path, and must go before the rest is added to the affected
    // paths; the call needs that element to be there.
    result->pop_back();  // git's success text
    affected.insert(affected.end(), result->begin(), result->end());
    ++applied;
  }
  auto paths = sorted_affected();
  // Counts distinct files, so two patches to one file say "Applied 1 file(s)"; the number of
  // patches is used only when no path was reported.
  auto message = paths.empty() ? "Applied " + std::to_string(applied) + " patch(es)"
                               : "Applied " + std::to_string(paths.size()) + " file(s)";
  return {true, std::move(message), std::move(paths)};
}

nlohmann::json diff_hunk_json(const DiffHunk& hunk) {
  // The index goes out as "id", the number that accepted_hunk_ids is matched against.
  return {{"body", hunk.body}, {"hunk_header", hunk.hunk_header}, {"id", hunk.index}};
}

nlohmann::json diff_apply_result_json(const DiffApplyResult& result) {
  return {
      {"affected_paths", result.affected_paths}, {"message", result.message}, {"ok", result.ok}};
}

}  // namespace zelk::git
