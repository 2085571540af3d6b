#pragma once
// Fenced blocks (```) of a model reply that may hold a JSON tool call.
#include <string_view>
#include <vector>

namespace zelk::prompt {

// The trimmed content of every closed fenced block, in order, with a "json" or "JSON" tag
// right after the opening fence left out. An unclosed block ends the list.
std::vector<std::string_view> json_fence_candidates(std::string_view text);

}  // namespace zelk::prompt
