/*
 * Settles the model name, base URL and API key of a provider call, each from an ordered list of
 * sources in which the first usable one wins. The base URL has to be known before the key is
 * resolved, because the key resolver uses it to decide whether the member's token may be used.
 * Stored values come from the credential store of the host state, read under its lock.
 */
#include "turn/resolution.h"

#include <cstdlib>
#include <vector>

#include "text/utf8.h"

namespace zelk::turn {
namespace {

using provider::ProviderKind;

bool openai_like(ProviderKind kind) {
  return kind == ProviderKind::OpenAI || kind == ProviderKind::CustomOpenai ||
         kind == ProviderKind::Generic;
}

// A stored value that is there and holds more than white space.
std::optional<std::string> stored_non_blank(credentials::CredentialStore& store,
                                            std::string_view id) {
  auto value = store.get_credential_secret(id);
  if (!value || text::trim_whitespace(*value).empty()) return std::nullopt;
  // Trimming serves the test above alone: a stored " abc " is returned with its spaces.
  return std::move(*value);
}

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view doesn't promise, hence the copy. A
    // variable set to nothing comes back as an empty text, not as none, and the key resolver has
    // to test for that.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

std::string_view provider_env_var(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::Anthropic:
      return "ANTHROPIC_API_KEY";
    case ProviderKind::DeepSeek:
      return "DEEPSEEK_API_KEY";
    case ProviderKind::Groq:
      return "GROQ_API_KEY";
    case ProviderKind::OpenAI:
    case ProviderKind::CustomOpenai:
    case ProviderKind::Generic:
      return "OPENAI_API_KEY";
  }
  // The switch has no default, so a compiler that checks enum switches can point out a kind added
  // later. This return covers a value outside the enumerators.
  return "OPENAI_API_KEY";
}

std::string_view provider_default_model(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::Anthropic:
      return "claude-3-5-sonnet-20241022";
    case ProviderKind::DeepSeek:
      return "deepseek-chat";
    case ProviderKind::Groq:
      return "llama-3.3-70b-versatile";
    case ProviderKind::OpenAI:
    case ProviderKind::CustomOpenai:
    case ProviderKind::Generic:
      return "gpt-4o-mini";
  }
  return "gpt-4o-mini";
}

std::string default_model_for_provider(const std::optional<std::string>& model, ProviderKind kind) {
  return model ? *model : std::string(provider_default_model(kind));
}

std::string resolve_provider_base_url(agent_state::AgentHostState& state, ProviderKind kind,
                                      const std::optional<std::string>& explicit_url) {
  std::optional<std::string> stored;
  {
    // The block ends the lock before the final choice, which works on the copied value.
    auto store = state.lock_credentials();
    const std::string kind_name(provider::display_name(kind));
    stored = stored_non_blank(*store, "provider." + kind_name + ".base_url");
    if (!stored && openai_like(kind)) {
      // A stored "openai_base_url" is the only one looked at, even when it is blank.
      if (auto openai = store->get_credential_secret("openai_base_url")) {
        if (!text::trim_whitespace(*openai).empty()) stored = std::move(*openai);
      } else {
        stored = stored_non_blank(*store, "morvek_official_base_url");
      }
    }
  }
  return provider::choose_provider_base_url(explicit_url, stored, kind);
}

std::optional<std::string> resolve_provider_api_key(agent_state::AgentHostState& state,
                                                    ProviderKind kind, std::string_view base_url,
                                                    const EnvLookup& env) {
  // The member's own token is the key of the official cloud, ahead of any key of the user's,
  // and never goes anywhere else.
  const bool official = openai_like(kind) && provider::is_official_cloud_host(base_url);
  if (official) {
    auto store = state.lock_credentials();
    for (std::string_view id : {"morvek_official_api_key", "morvek_membership_token"}) {
      auto secret = store->get_credential_secret(id);
      if (secret && !secret->empty()) return std::move(*secret);
    }
  }
  const std::string_view var = provider_env_var(kind);
  // A value that is empty or not valid UTF-8 is passed over, and the stored ids below get their
  // turn.
  if (auto value = env(var); value && !value->empty() && text::is_valid_utf8(*value)) {
    return value;
  }
  const std::string kind_name(provider::display_name(kind));
  // The order is the priority. Groq tries "provider." plus its display name, then "GROQ_API_KEY",
  // then the bare display name; the OpenAI-like kinds go on to four shared ids.
  std::vector<std::string> ids = {"provider." + kind_name, std::string(var), kind_name};
  if (openai_like(kind)) {
    ids.insert(ids.end(), {"provider.custom_openai", "provider.generic", "openai", "default"});
  }
  // The guard of the official branch ended with its block, so the store isn't locked twice here,
  // and `env` ran with no lock held by this function.
  auto store = state.lock_credentials();
  for (const std::string& id : ids) {
    auto secret = store->get_credential_secret(id);
    if (secret && !secret->empty()) return std::move(*secret);
  }
  return std::nullopt;
}

}  // namespace zelk::turn
