#pragma once
// Finding files by name below a folder: a case-insensitive substring search that answers
// plain paths, and a glob search that answers the most recently modified matches as JSON.
// Neither reads file contents.
#include <nlohmann/json_fwd.hpp>

#include "tools/builtin_call.h"

namespace zelk::tools {

inline constexpr std::size_t kSearchResultLimit = 50;
inline constexpr int kGlobMaxDepth = 14;
inline constexpr std::size_t kGlobCollectLimit = 800;
inline constexpr std::size_t kGlobReturnLimit = 100;

// Searches the workspace root, or the folder in `path` (the key text recovery writes).
ToolOutcome search_files_tool(const nlohmann::json& args, const BuiltinContext& context);
ToolOutcome glob_tool(const nlohmann::json& args, const BuiltinContext& context);

}  // namespace zelk::tools
