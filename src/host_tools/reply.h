#pragma once
// What a host tool hands back to the model: a reply text, or a failure text that the caller
// shows as "error: " followed by it.
#include <expected>
#include <string>

namespace zelk::host_tools {

using HostToolReply = std::expected<std::string, std::string>;

}  // namespace zelk::host_tools
