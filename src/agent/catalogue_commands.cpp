// agent_chat_providers and agent_chat_list_models: what the chat panel's pickers offer.
// Computed from constants; they never fail.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "agent/handlers.h"
#include "conversation/rows.h"
#include "json/args.h"
#include "membership/catalogue.h"
#include "membership/model_choices.h"
#include "provider/kinds.h"

namespace zelk::agent {
namespace {

using Ids = std::vector<std::string>;

// Used alone for a base URL outside the official cloud, and otherwise appended to the official
// ids.
const Ids kOpenAiModels = {"gpt-4o", "gpt-4o-mini", "o3-mini", "gpt-4.1", "gpt-4.1-mini"};
const Ids kAnthropicModels = {"claude-3-5-sonnet-20241022", "claude-3-5-haiku-20241022",
                              "claude-sonnet-4-20250514"};
const Ids kDeepSeekModels = {"deepseek-chat", "deepseek-reasoner"};
const Ids kGroqModels = {"llama-3.3-70b-versatile", "llama-3.1-8b-instant", "mixtral-8x7b-32768"};

// The official ids first, then the OpenAI ids they do not already hold.
Ids official_then_openai() {
  Ids ids = membership::official_product_model_ids();
  for (const auto& id : kOpenAiModels) {
    // Skipping ids already present keeps each OpenAI id from being offered twice, and the official
    // entry keeps its earlier place.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

Ids openai_models(const std::string& base_url, bool official_track) {
  // All three conditions must hold to leave out the official ids. An empty base URL therefore gets
  // the combined list, and so does a foreign one when the official track is asked for.
  if (!official_track && !base_url.empty() && !provider::is_official_cloud_host(base_url)) {
    return kOpenAiModels;
  }
  return official_then_openai();
}

}  // namespace

protocol::Answer chat_providers(const nlohmann::json&, AgentContext&) {
  return nlohmann::json::array(
      {"openai", "anthropic", "deepseek", "groq", "custom_openai", "generic"});
}

// Turns the provider text into a kind, picks that kind's ids and builds the rows from them. The
// base URL and the track matter only to the two OpenAI kinds.
protocol::Answer chat_list_models(const nlohmann::json& args, AgentContext&) {
  const std::string provider_text =
      json::or_default(json::arg_string_any(args, {"provider"}), "openai");
  const std::string base_url =
      json::or_default(json::arg_string_any(args, {"base_url", "baseUrl"}), "");
  // An absent track compares unequal to the text, so it simply means not official.
  const bool official_track = json::arg_string_any(args, {"track", "mode"}) == "official";
  Ids ids;
  // There is no default case, so a kind added to the enum needs its own case here; without one
  // `ids` would stay empty.
  switch (provider::infer_provider_from_model(provider_text)) {
    case provider::ProviderKind::Anthropic:
      ids = kAnthropicModels;
      break;
    case provider::ProviderKind::DeepSeek:
      ids = kDeepSeekModels;
      break;
    case provider::ProviderKind::Groq:
      ids = kGroqModels;
      break;
    case provider::ProviderKind::Generic:
      ids = membership::fallback_model_ids("generic");
      break;
    // Both kinds share one path because the base URL, not the kind, decides whether official ids
    // are offered.
    case provider::ProviderKind::OpenAI:
    case provider::ProviderKind::CustomOpenai:
      ids = openai_models(base_url, official_track);
      break;
  }
  // The rows get the provider text as requested, or "openai" when none was given, not the kind
  // inferred from it.
  return conversation::collect_model_rows(ids, provider_text);
}

}  // namespace zelk::agent
