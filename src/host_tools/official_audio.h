#pragma once
// Speech and music through the official cloud's audio models (morvek-tts, morvek-music): the
// marker the agent's tool answered becomes one request per audio endpoint candidate, tried in
// order until one answers with audio.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "membership/audio_generation.h"

namespace zelk::agent_state {
class AgentHostState;
}

namespace zelk::host_tools {

inline constexpr std::string_view kAudioSignInText =
    "Sign in to zelk Official membership to read text aloud with morvek-tts.";

// The audio result text, or the error text. Only the member's own token goes to the cloud,
// and only to a stored base that is the official cloud (else to the built-in one).
std::expected<std::string, std::string> generate_official_audio(agent_state::AgentHostState& state,
                                                                std::string_view marker_text,
                                                                membership::AudioKind kind);

}  // namespace zelk::host_tools
