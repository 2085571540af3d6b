#pragma once
// The prompt texts behind the mission chips a user can click under a conversation.
#include <string>
#include <string_view>

namespace zelk::conversation {

enum class MissionChip { implement, research, plan, cite, goal, verify };

// The chip's template filled with the trimmed context.
std::string mission_chip_prompt(MissionChip chip, std::string_view context);

}  // namespace zelk::conversation
