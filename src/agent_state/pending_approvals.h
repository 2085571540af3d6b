#pragma once
// How many tool calls wait for the user's approval: what a paired device reports.
#include <cstddef>
#include <optional>
#include <string_view>

#include "tools/runner.h"

namespace zelk::agent_state {

// Every waiting call, or only those of the conversation when an id that is not empty is
// given (compared byte for byte).
std::size_t count_pending_approvals(const tools::ToolRunner& runner,
                                    std::optional<std::string_view> conversation_id);

}  // namespace zelk::agent_state
