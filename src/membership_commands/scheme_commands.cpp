// membership_schemes, membership_set_scheme and membership_product_models. Selecting a
// scheme does not call the service: the choice lives in memory and in the credential store.
#include <nlohmann/json.hpp>

#include "agent_state/membership_access.h"
#include "json/args.h"
#include "membership/catalogue.h"
#include "membership/cloud_reads.h"
#include "membership/schemes.h"
#include "membership_commands/handlers.h"
#include "membership_commands/official_provider.h"
#include "membership_commands/stored_entries.h"
#include "text/utf8.h"

namespace zelk::membership_commands {
namespace {

nlohmann::json schemes_view(const std::vector<membership::OfficialScheme>& schemes) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& scheme : schemes) list.push_back(membership::write_official_scheme(scheme));
  return list;
}

}  // namespace

protocol::Answer list_schemes(const nlohmann::json&, AgentHostState& state) {
  const auto token = agent_state::membership_token(state);
  const auto listed =
      membership::fetch_official_schemes(token, state.membership.official_api_base());
  return nlohmann::json{{"fallback", schemes_view(membership::official_routing_presets())},
                        {"schemes", schemes_view(listed)},
                        {"selected_scheme_id", state.membership.selected_scheme_text()}};
}

// Any id is kept, also one only the service knows; its role models are then cloud_auto's.
protocol::Answer set_scheme(const nlohmann::json& args, AgentHostState& state) {
  auto id = json::arg_string_any(args, {"id", "scheme_id", "schemeId"});
  const std::string trimmed(text::trim_whitespace(id.value_or("")));
  if (trimmed.empty()) return std::unexpected(protocol::Error::invalid_argument("id required"));
  state.membership.set_selected_scheme_text(trimmed);
  // The choice holds in memory even when the store cannot keep it.
  (void)put_entry(*state.lock_credentials(), membership::kSelectedScheme,
                  credentials::CredentialKind::generic, trimmed);
  const auto scheme =
      membership::official_scheme_by_id(trimmed, membership::official_routing_presets());
  return nlohmann::json{{"primary_model", membership::primary_role_model(scheme)},
                        {"roles", scheme_roles_view(scheme)},
                        {"selected_scheme_id", trimmed}};
}

protocol::Answer product_models(const nlohmann::json&, AgentHostState&) {
  return nlohmann::json(membership::official_product_model_ids());
}

}  // namespace zelk::membership_commands
