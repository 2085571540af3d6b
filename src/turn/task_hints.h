#pragma once
// The guidance the turn gives the model as system messages: which tools suit the user's
// task ("[zelk.ir.intent]") and how to repair after a failed tool ("[zelk.ir.repair]").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/client_ir.h"

namespace zelk::turn {

conversation::ClientIR build_task_hints(std::string_view message, bool enabled);
conversation::ClientIR build_tool_repair_prompt(const std::vector<std::string>& tool_names,
                                                const std::vector<std::string>& paths);
std::optional<std::string> build_ir_repair_block(const conversation::ClientIR& ir);
// The "[zelk.ir.intent]" line, or none when the hints ask for no tool.
std::optional<std::string> build_intent_line(const conversation::ClientIR& ir);

}  // namespace zelk::turn
