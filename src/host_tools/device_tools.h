#pragma once
// The Android device host tools: zelk_device_list, zelk_device_open and
// zelk_device_screenshot, through adb. Every device-side failure is a reply with "ok" false.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "host_tools/reply.h"
#include "runtime/cancellation.h"
#include "text/rfc3339.h"

namespace zelk::host_tools {

// `cancel` ends a running adb with its process group.
HostToolReply handle_device_tool(std::string_view name, const nlohmann::json& args,
                                 const runtime::CancellationToken* cancel = nullptr);

std::string adb_not_found_reply();

// "%Y%m%d-%H%M%S" in UTC: "20250302-130509".
std::string format_screenshot_stamp(text::TimePoint time);

}  // namespace zelk::host_tools
