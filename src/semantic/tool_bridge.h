#pragma once
// The agent tools zelk_semantic_search and zelk_semantic_related: their marker envelope runs
// the search or related command, whose hits come back as a short list the model reads.
#include <expected>
#include <string>
#include <string_view>

#include "semantic/runtime.h"

namespace zelk::core {
class CoreService;
}

namespace zelk::semantic {

inline constexpr std::string_view kSemanticMarker = "__zelk_semantic_call";

// The tool's new output, or the failure text (a malformed envelope, a command's error).
// Output without a true marker is answered unchanged. A root the model named counts only
// when it lies under the workspace roots; otherwise the turn's own root is used.
std::expected<std::string, std::string> handle_semantic_tool_call(core::CoreService& core,
                                                                  SemanticRuntime& runtime,
                                                                  std::string_view output);

}  // namespace zelk::semantic
