#pragma once
// The canvas host tools: zelk_canvas_list, zelk_canvas_read and zelk_canvas_upsert, over
// the canvas store. Replies are compact JSON texts with sorted keys.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "host_tools/reply.h"

namespace zelk::host_tools {

inline constexpr std::size_t kCanvasListRows = 20;
inline constexpr std::size_t kCanvasPreviewChars = 140;
inline constexpr std::size_t kCanvasTitleChars = 72;

HostToolReply handle_canvas_tool(std::string_view name, const nlohmann::json& args);

// Test seam: runs inside an upsert between loading the index and saving it.
void set_canvas_upsert_hook_for_tests(void (*hook)());

}  // namespace zelk::host_tools
