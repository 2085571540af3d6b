// membership_logout, provider_use_byok (and membership_clear_official_chat_routing),
// provider_set_base_url and membership_set_prefer_official_host: where chat turns and host
// services send their model calls, as credential-store entries. None calls the network; each
// holds the credential lock over all its store steps, so a turn resolving its key and base
// sees all of a change or none of it.
#include <nlohmann/json.hpp>

#include "json/args.h"
#include "membership_commands/handlers.h"
#include "membership_commands/stored_entries.h"
#include "text/utf8.h"

namespace zelk::membership_commands {
namespace {

using credentials::CredentialKind;
namespace ids = membership;

void write_byok_route(credentials::CredentialStore& store) {
  (void)put_entry(store, ids::kChatRoute, CredentialKind::generic, ids::kRouteByok);
}

}  // namespace

// The member's entries go; a key the user stored under "openai" is the user's and stays.
protocol::Answer logout(const nlohmann::json&, AgentHostState& state) {
  {
    auto store = state.lock_credentials();
    for (std::string_view id :
         {ids::kMembershipToken.id, ids::kOfficialApiKey.id, ids::kOpenaiBaseUrl.id,
          ids::kOfficialBaseUrl.id, ids::kChatRoute.id}) {
      delete_quietly(*store, id);
    }
    remove_official_openai_base(*store);
  }
  return nlohmann::json{{"ok", true}, {"route", ids::kRouteByok}, {"signed_in", false}};
}

protocol::Answer use_byok(const nlohmann::json&, AgentHostState& state) {
  {
    auto store = state.lock_credentials();
    delete_quietly(*store, ids::kOpenaiBaseUrl.id);
    delete_quietly(*store, ids::kOfficialBaseUrl.id);
    write_byok_route(*store);
    remove_official_openai_base(*store);
  }
  return nlohmann::json{{"note",
                         "Official chat base cleared. Use Settings → AI for third-party key/base. "
                         "Membership session kept for quota UI."},
                        {"ok", true},
                        {"route", ids::kRouteByok}};
}

protocol::Answer set_provider_base_url(const nlohmann::json& args, AgentHostState& state) {
  const std::string kind =
      json::or_default(json::arg_string_any(args, {"provider", "kind"}), "openai");
  const std::string base =
      json::or_default(json::arg_string_any(args, {"base_url", "baseUrl"}), "");
  const std::string id = "provider." + kind + ".base_url";
  const std::string trimmed(text::trim_whitespace(base));
  auto store = state.lock_credentials();
  if (trimmed.empty()) {
    delete_quietly(*store, id);
    return nlohmann::json{
        {"base_url", nullptr}, {"cleared", true}, {"ok", true}, {"provider", kind}};
  }
  const std::string label = "Provider " + kind + " base URL";
  if (auto put = store->put_credential(id, CredentialKind::generic, label, trimmed); !put) {
    return std::unexpected(put.error().to_string());
  }
  // An own OpenAI base leaves the official route.
  if (kind == "openai" && !names_maker_domain(base)) {
    write_byok_route(*store);
    auto official = store->get_credential_secret(ids::kOpenaiBaseUrl.id);
    if (official && names_maker_domain(*official)) {
      delete_quietly(*store, ids::kOpenaiBaseUrl.id);
      delete_quietly(*store, ids::kOfficialBaseUrl.id);
    }
  }
  return nlohmann::json{{"base_url", trimmed}, {"ok", true}, {"provider", kind}};
}

protocol::Answer set_prefer_official_host(const nlohmann::json& args, AgentHostState& state) {
  // The first key present decides, whatever it holds; only a boolean can say false.
  bool prefer = true;
  for (std::string_view key : {"prefer", "enabled", "value"}) {
    if (const nlohmann::json* value = json::member(args, key)) {
      prefer = !value->is_boolean() || value->get<bool>();
      break;
    }
  }
  auto put = put_entry(*state.lock_credentials(), ids::kPreferOfficialHost, CredentialKind::generic,
                       prefer ? "1" : "0");
  if (!put) return std::unexpected(put.error().to_string());
  return nlohmann::json{{"prefer_official_host_services", prefer}};
}

}  // namespace zelk::membership_commands
