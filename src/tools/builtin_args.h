#pragma once
// The argument lookups and output cut shared by the built-in tools.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tools/builtin_call.h"

namespace zelk::tools {

// Appended to an output cut to its limit: a line feed, "…" and "[truncated]" (15 bytes).
inline constexpr std::string_view kTruncatedMarker = "\n\xE2\x80\xA6[truncated]";

// The first of `keys`, then "input", whose value is a string of at least one byte.
std::optional<std::string> tool_arg_text(const nlohmann::json& args,
                                         std::initializer_list<std::string_view> keys);
// The first of `keys` present in the arguments, whatever its value; null when none is.
const nlohmann::json* tool_arg_first_present(const nlohmann::json& args,
                                             std::initializer_list<std::string_view> keys);
// A non-negative integer, or a text of decimal digits with an optional leading "+".
std::optional<std::uint64_t> tool_arg_u64(const nlohmann::json& value);

// An absolute path, or any path when there is no workspace root, as given; otherwise the
// path under the workspace root.
std::string join_tool_path(const std::optional<std::string>& workspace_root,
                           const std::string& path);
// The workspace root, or "." without one.
std::string default_tool_folder(const BuiltinContext& context);

// A text longer than `limit` bytes cut at the last character boundary at or below it, with
// the marker appended.
std::string cut_tool_output(std::string text, std::uint64_t limit);
// How many bytes of `text` cut_tool_output keeps.
std::size_t tool_output_kept(std::string_view text, std::uint64_t limit);

}  // namespace zelk::tools
