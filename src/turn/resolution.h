#pragma once
// What a turn needs before it can call a model: the model name, the API base URL and the
// API key, from the request, the environment and the credential store.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent_state/state.h"
#include "provider/kinds.h"

namespace zelk::turn {

// The environment as the key resolver reads it; tests hand in their own.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_environment();

std::string_view provider_env_var(provider::ProviderKind kind);
std::string_view provider_default_model(provider::ProviderKind kind);

// `model` as given (an empty text included), else the kind's default model.
std::string default_model_for_provider(const std::optional<std::string>& model,
                                       provider::ProviderKind kind);

// The base URL the request gives, else the stored base URL of the kind (for the OpenAI-like
// kinds "openai_base_url", then "morvek_official_base_url"), else the kind's default; empty
// for custom_openai and generic without any.
std::string resolve_provider_base_url(agent_state::AgentHostState& state,
                                      provider::ProviderKind kind,
                                      const std::optional<std::string>& explicit_url);

// For a base on the official cloud, the member's token (the official API key, then the
// session token) before anything else. Then the kind's environment variable when set and not
// empty; else the first non-empty stored secret among the kind's credential ids. A
// third-party base never receives the member's token.
std::optional<std::string> resolve_provider_api_key(agent_state::AgentHostState& state,
                                                    provider::ProviderKind kind,
                                                    std::string_view base_url,
                                                    const EnvLookup& env = process_environment());

}  // namespace zelk::turn
