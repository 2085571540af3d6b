#pragma once
// Testing a model provider before it is used: one GET of its model list with the key given
// in the request or the one the turn would use, classified for the settings page.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent_state/state.h"
#include "protocol/answer.h"
#include "provider/kinds.h"
#include "turn/resolution.h"

namespace zelk::agent {

inline constexpr std::chrono::milliseconds kProbeTimeout = std::chrono::seconds(12);

struct ProbeOptions {
  // For the whole request, connection to last body byte.
  std::chrono::milliseconds timeout = kProbeTimeout;
  turn::EnvLookup env = turn::process_environment();
};

// "groq", "deepseek" and "anthropic" are their own kinds; every other text probes as openai.
provider::ProviderKind probe_kind(std::string_view provider);

// The one error class of a status: null for success, "quota", "auth", "rate_limit", "http".
std::optional<std::string> probe_error_class(int status);

// The number of models a listing answer names in its "data" list; 0 for anything else.
std::uint64_t count_probe_models(std::string_view body);

// The answer object of one probe (`key_source`, `models_count` and the rest); the key never
// appears in it.
protocol::Answer run_provider_probe(const nlohmann::json& args, agent_state::AgentHostState& state,
                                    const ProbeOptions& options = {});

}  // namespace zelk::agent
