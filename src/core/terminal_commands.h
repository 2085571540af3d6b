#pragma once
// terminal_* commands (and the surface_* names that share their handlers), and
// workspace_ensure_terminal.
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "protocol/command_table.h"

namespace zelk::core {

class CoreService;

void add_terminal_commands(protocol::CommandTable& table, const std::shared_ptr<CoreService>& core);

// The bytes a write sends: `data` as its UTF-8 bytes, or `bytes` as an array of numbers
// 0..255; exactly one of the two (null counts as not given).
std::expected<std::string, std::string> parse_terminal_input(const nlohmann::json& args);

}  // namespace zelk::core
