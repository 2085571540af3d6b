#pragma once
// Unified diffs that models write inside Markdown fences tagged "diff" or "patch", pulled out
// of a message so the user can review and apply them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::git {

struct FencedDiff {
  std::string file_path;  // the diff's target, or "patch_<n>.diff" counted from 1
  std::string raw;        // the fence's body, trimmed

  bool operator==(const FencedDiff&) const = default;
};

struct DiffBlock {
  std::string id;  // "b0", "b1", ... in text order
  std::string file_path;
  std::string raw;

  bool operator==(const DiffBlock&) const = default;
};

// The closed diff and patch fences of `text`, in order; an unclosed fence ends the search.
std::vector<FencedDiff> extract_fenced_diffs(std::string_view text);
std::vector<DiffBlock> extract_diff_blocks(std::string_view text);

// The first file named by a "+++" or "---" line (new side preferred on the same line only).
std::optional<std::string> diff_target_path(std::string_view diff);


}  // namespace zelk::git
