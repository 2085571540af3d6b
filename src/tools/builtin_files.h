#pragma once
// The file tools: read (and its synonym open), write, edit by exact replacement, and the
// listing of one folder. Files are read and written as raw UTF-8 bytes; writes replace the
// file through a temporary sibling, so a failed write leaves the old file whole.
#include <nlohmann/json_fwd.hpp>

#include "tools/builtin_call.h"

namespace zelk::tools {

// The listing stops after this many entries, so huge folders stay cheap.
inline constexpr std::size_t kListFilesLimit = 500;

ToolOutcome read_file_tool(const nlohmann::json& args, const BuiltinContext& context);
ToolOutcome write_file_tool(const nlohmann::json& args, const BuiltinContext& context);
ToolOutcome edit_file_tool(const nlohmann::json& args, const BuiltinContext& context);
ToolOutcome list_files_tool(const nlohmann::json& args, const BuiltinContext& context);

}  // namespace zelk::tools
