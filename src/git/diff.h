#pragma once
// The unified diff of the work tree or the index, whole or for one path, cut to a size the
// front end can show; and the same diff cut into hunks.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "git/service.h"
#include "protocol/answer.h"

namespace zelk::git {

inline constexpr std::size_t kDiffLimit = 120000;
inline constexpr std::string_view kDiffTruncatedMarker = "\n\n[diff truncated]";

// Cuts a text longer than `limit` at the last character boundary at or before it and
// appends the marker; answers whether it cut.
bool truncate_diff(std::string& diff, std::size_t limit = kDiffLimit);

// The hunk records of a diff text: a line starting with "@@" opens a hunk, lines before the
// first hunk are dropped.
nlohmann::json split_hunks(std::string_view diff);

protocol::Answer git_diff(const nlohmann::json& args, GitService& git);
protocol::Answer git_diff_hunks(const nlohmann::json& args, GitService& git);

}  // namespace zelk::git
