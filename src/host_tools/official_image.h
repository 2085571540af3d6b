#pragma once
// Image generation through the official cloud's image model morvek-img: one non-streaming
// chat request with the member's token, answered as Markdown image links.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "host_tools/reply.h"
#include "membership/image_generation.h"

namespace zelk::agent_state {
class AgentHostState;
}

namespace zelk::host_tools {

inline constexpr std::string_view kImageSignInText =
    "Sign in to zelk Official membership to generate images with morvek-img.";

struct ImageCallOptions {
  // The whole exchange with the image model.
  std::chrono::milliseconds timeout = std::chrono::seconds(180);
};

// The image reply, or the error text. Only the member's own token or official API key is
// sent, and only to a stored base that is the official cloud (else to the built-in one).
std::expected<membership::ImageReply, std::string> generate_official_image(
    agent_state::AgentHostState& state, std::string_view prompt,
    const std::optional<std::string>& size, std::uint32_t count,
    const ImageCallOptions& options = {});

// The image tool's answer for the model: the rendered images, or the failure text.
HostToolReply generate_image_tool_reply(agent_state::AgentHostState& state, std::string_view prompt,
                                        const std::optional<std::string>& size, std::uint32_t count,
                                        const ImageCallOptions& options = {});

}  // namespace zelk::host_tools
