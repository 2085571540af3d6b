#pragma once
// The Markdown form of a session plan, as mirrored to the workspace's plan file.
#include <string>
#include <string_view>

#include "conversation/session_memory.h"

namespace zelk::conversation {

inline constexpr std::string_view kDefaultPlanTitle = "Session Plan";

// Header comment, title, status (and source and goal when set), then the "## Steps",
// "## Plan" and "## Goal Progress" sections that have something to show. Lines end in "\n",
// and one more "\n" ends the text.
std::string render_plan_file(const SessionMemory& memory);

}  // namespace zelk::conversation
