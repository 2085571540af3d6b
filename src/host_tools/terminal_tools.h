#pragma once
// The terminal and surface host tools: list, read, send, exec, send_key, split and
// workspace create, through the core service.
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host_tools/reply.h"
#include "runtime/cancellation.h"

namespace zelk::core {
class CoreService;
}

namespace zelk::host_tools {

inline constexpr std::size_t kTerminalReadBytes = 262144;
inline constexpr std::size_t kExecShownChars = 8000;

struct TerminalToolCall {
  core::CoreService& core;
  const nlohmann::json& args;
  std::optional<std::string> default_surface;
  std::optional<std::string> workspace_root;
  std::chrono::nanoseconds exec_timeout = std::chrono::seconds(60);
  // Ends an exec child with its process group.
  const runtime::CancellationToken* cancel = nullptr;
};

// The tool name without its zelk_ prefix ("terminal_list", ...); none for a name that is
// not one of these tools.
std::optional<std::string_view> terminal_tool_key(std::string_view name);

// `key` as terminal_tool_key gives it.
HostToolReply handle_terminal_tool(std::string_view key, const TerminalToolCall& call);

// The bytes a named key sends: the table's sequence, else the lower-cased name.
std::string key_bytes(std::string_view key);

}  // namespace zelk::host_tools
