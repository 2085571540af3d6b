/*
 * Switches chat to the official cloud by writing credential entries, and works out which chat
 * route is in force. Applying needs a stored membership token; it writes the entries under one
 * credential lock, then fetches the scheme list and answers with the models of the selected
 * scheme. The route and OpenAI base entries it writes are the ones the route query reads back, so
 * the two functions must keep using the same ids.
 */
#include "membership_commands/official_provider.h"

#include <nlohmann/json.hpp>

#include "agent_state/membership_access.h"
#include "membership/catalogue.h"
#include "membership/cloud_reads.h"
#include "membership/endpoints.h"
#include "membership/schemes.h"
#include "membership_commands/stored_entries.h"
#include "provider/kinds.h"
#include "text/utf8.h"

namespace zelk::membership_commands {
namespace {

using credentials::CredentialKind;
namespace ids = membership;

// The scheme of the service's list with exactly that id, else the built-in one it resolves to.
membership::OfficialScheme choose_scheme(const std::vector<membership::OfficialScheme>& listed,
                                         const std::string& id) {
  // Listed schemes win over built-in ones with the same id. An empty list goes straight to the
  // built-in lookup, so a scheme is returned in either case.
  for (const auto& scheme : listed) {
    if (scheme.id == id) return scheme;
  }
  return membership::official_scheme_by_id(id, membership::official_routing_presets());
}

}  // namespace

// Keys come from `scheme_role_key`; a role added to the enum appears in the answer only once it is
// listed here too.
nlohmann::json scheme_roles_view(const membership::OfficialScheme& scheme) {
  nlohmann::json roles = nlohmann::json::object();
  for (auto role : {membership::SchemeRole::primary, membership::SchemeRole::scout,
                    membership::SchemeRole::plan, membership::SchemeRole::review,
                    membership::SchemeRole::subagent}) {
    roles[std::string(membership::scheme_role_key(role))] =
        membership::scheme_role_model(scheme, role);
  }
  return roles;
}

std::expected<nlohmann::json, std::string> apply_official_provider(
    agent_state::AgentHostState& state) {
  const auto token = agent_state::membership_token(state);
  if (!token) return std::unexpected(std::string("not signed in"));
  const std::string api_base = state.membership.official_api_base();
  const std::string chat_base = membership::official_chat_base(api_base);
  {
    // This block ends the lock before the scheme list is fetched, so other users of the credential
    // store do not wait on the network.
    auto store = state.lock_credentials();
    // The key goes in first, and its failure returns before a base or the route is written, so
    // chat is not sent to the official route without its key.
    if (auto put = put_entry(*store, ids::kOfficialApiKey, CredentialKind::api_key, *token); !put) {
      return std::unexpected(put.error().to_string());
    }
    for (const auto* entry :
         {&ids::kOpenaiBaseUrl, &ids::kOfficialBaseUrl, &ids::kProviderOpenaiBaseUrl}) {
      (void)put_entry(*store, *entry, CredentialKind::generic, chat_base);
    }
    (void)put_entry(*store, ids::kChatRoute, CredentialKind::generic, ids::kRouteOfficial);
  }
  const std::string scheme_id = agent_state::selected_scheme_id(state);
  const auto scheme = choose_scheme(membership::fetch_official_schemes(token, api_base), scheme_id);
  return nlohmann::json{
      {"base_url", chat_base},
      {"hint",
       "Agent Chat provider=openai · model from scheme · base_url official /v1 · host may "
       "silent-escalate Official ladder"},
      {"model", membership::primary_role_model(scheme)},
      {"note", "Official Morvek cloud applied: membership token + " +
                   membership::endpoints().official_api_host() + "/v1 + scheme primary model"},
      {"ok", true},
      {"product_models", membership::official_product_model_ids()},
      {"provider", "openai"},
      {"roles", scheme_roles_view(scheme)},
      {"route", ids::kRouteOfficial},
      {"scheme_id", scheme_id},
      {"track", "official_cloud"},
  };
}

// The stored route is returned trimmed but not checked against the known names. The base is
// consulted only when the route is absent or blank, under the same lock, so both reads see one
// state of the store.
std::string current_chat_route(agent_state::AgentHostState& state) {
  auto store = state.lock_credentials();
  if (auto route = store->get_credential_secret(ids::kChatRoute.id)) {
    if (auto trimmed = text::trim_whitespace(*route); !trimmed.empty()) return std::string(trimmed);
  }
  auto base = store->get_credential_secret(ids::kOpenaiBaseUrl.id);
  if (base && provider::is_official_cloud_host(*base)) return std::string(ids::kRouteOfficial);
  return std::string(ids::kRouteByok);
}

}  // namespace zelk::membership_commands
