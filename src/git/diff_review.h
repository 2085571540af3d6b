#pragma once
// Reviewing a diff hunk by hunk: numbered hunks that keep their file's header lines, a patch
// rebuilt from the hunks the user accepted, and the apply of one such patch per diff.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "git/diff_apply.h"

namespace zelk::git {

inline constexpr std::string_view kSelectHunkRefusal = "Select at least one hunk before applying.";

struct DiffHunkEntry {
  std::string file_header;  // header lines of the hunk's file joined with "\n", maybe empty
  std::string hunk_header;  // the "@@" line as given, carriage return included
  std::string body;         // lines after it, joined with "\n"
  std::uint32_t index = 0;  // position in the whole diff, from 0

  bool operator==(const DiffHunkEntry&) const = default;
};

struct DiffHunk {
  std::string hunk_header;
  std::string body;
  std::uint32_t index = 0;

  bool operator==(const DiffHunk&) const = default;
};

struct DiffSelection {
  std::string id;
  std::string file_path;
  std::string raw;
  std::vector<std::uint32_t> accepted_hunk_ids;
  bool apply_whole_when_empty = false;
};

struct DiffApplyResult {
  bool ok = false;
  std::string message;
  std::vector<std::string> affected_paths;
};

bool is_diff_header_line(std::string_view line);
std::vector<DiffHunkEntry> parse_unified_diff(std::string_view diff);
std::vector<DiffHunk> parse_diff_hunks(std::string_view diff);

// The accepted hunks regrouped under their file headers, or the refusal text when none of
// `accepted` names a hunk.
std::string build_file_patch(std::string_view diff, const std::vector<std::uint32_t>& accepted);
// The patch to apply for one reviewed diff; empty when nothing is to be applied.
std::string build_selected_patch(const DiffSelection& selection);

struct SelectedHunkCount {
  std::size_t hunks = 0;
  std::size_t patches = 0;
};
SelectedHunkCount group_selected_hunks(const std::vector<DiffSelection>& selections);

// Applies each selection's patch in order with backups; the first failure stops, leaving the
// earlier ones applied.
DiffApplyResult apply_selected_hunks(const std::vector<DiffSelection>& selections,
                                     const std::filesystem::path& folder,
                                     const DiffApplyOptions& options);

// {"body","hunk_header","id"} and {"affected_paths","message","ok"}.
nlohmann::json diff_hunk_json(const DiffHunk& hunk);
nlohmann::json diff_apply_result_json(const DiffApplyResult& result);

}  // namespace zelk::git
