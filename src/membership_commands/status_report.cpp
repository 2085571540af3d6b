// membership_status and membership_refresh: the one object the membership panel draws. It
// never fails; whatever cannot be had is null or its default.
#include <nlohmann/json.hpp>

#include "agent_state/membership_access.h"
#include "membership/account_status.h"
#include "membership/catalogue.h"
#include "membership/cloud_reads.h"
#include "membership/credential_ids.h"
#include "membership/endpoints.h"
#include "membership/schemes.h"
#include "membership_commands/handlers.h"
#include "membership_commands/official_provider.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::membership_commands {
namespace {

using Json = nlohmann::json;
namespace ids = membership;

// The store is locked for this one statement and the secret is copied out, so callers hold no lock
// afterwards. A failed read and a missing entry both come back as nullopt.
std::optional<std::string> stored_text(AgentHostState& state, std::string_view id) {
  auto value = state.lock_credentials()->get_credential_secret(id);
  if (!value) return std::nullopt;
  return std::string(*value);
}

// A stored choice replaces the in-memory one only while that is still blank or the default,
// so the first report after a start brings the member's choice back.
void sync_selected_scheme(AgentHostState& state) {
  const auto stored = stored_text(state, ids::kSelectedScheme.id);
  if (!stored || text::trim_whitespace(*stored).empty()) return;
  // With "a" stored, a held "cloud_auto" or blank becomes "a", while a held "b" stays, since it
  // was chosen in this process. The last test skips a write that would change nothing.
  const std::string held = state.membership.selected_scheme_text();
  const bool replaceable = text::trim_whitespace(held).empty() || held == "cloud_auto";
  if (replaceable && held != *stored) state.membership.set_selected_scheme_text(*stored);
}

// plan_id is the normalised tier and raw_plan_id the text as the service gave it, so the panel can
// show the one and still report the other.
Json plan_badge(const membership::MembershipUser& user) {
  return {{"is_education", membership::is_education_member(user)},
          {"plan_id", membership::normalized_plan_tier(user)},
          {"raw_plan_id", user.plan_id},
          {"role", user.role ? Json(*user.role) : Json(nullptr)},
          {"title", membership::plan_tier_label(user)}};
}

// The order of the tests matters: being signed out hides the other two, and a switched-off
// preference hides the route. Signed in, with the preference on and a route other than the
// official one, the last text is used.
std::string host_policy_text(bool signed_in, bool prefer, std::string_view route) {
  if (!signed_in) return "Sign in for Official review · search (else main provider only)";
  if (!prefer) return "Host services follow main provider (Official prefer off)";
  if (route == ids::kRouteOfficial) return "Host services: Official (review · search · scheme roles)";
  return "Main: third-party · Host services: Official when available";
}

}  // namespace

// On unless it was switched off: a missing entry means true, and so does any stored text but "0"
// and "false" in any letter case. "FALSE" gives false; "no" and an empty text give true.
bool prefer_official_host_services(AgentHostState& state) {
  const auto stored = stored_text(state, ids::kPreferOfficialHost.id);
  if (!stored) return true;
  return !(*stored == "0" || text::ascii_lower(*stored) == "false");
}

Json build_membership_status(AgentHostState& state) {
  // Has to run before the scheme id is read below; otherwise the first report after a start could
  // show the default in place of the stored choice.
  sync_selected_scheme(state);
  const auto token = agent_state::membership_token(state);
  // Depends on the token alone, not on the service's answer: with a token and no connection the
  // report says signed in while user and quota are null.
  const bool signed_in = token && !token->empty();
  std::optional<membership::MembershipUser> user;
  std::optional<membership::MembershipCredits> credits;
  // Profile and usage are two separate requests, and one may fail without the other. Without a
  // token neither is sent, so a signed-out report makes no profile or usage call.
  if (token) {
    if (auto read = membership::fetch_membership_profile(state.membership.official_api_base(),
                                                         *token)) {
      user = std::move(*read);
    }
    if (auto read = membership::fetch_membership_usage(state.membership.official_api_base(),
                                                       *token)) {
      credits = std::move(*read);
    }
  }
  const std::string scheme_id = agent_state::selected_scheme_id(state);
  const std::string route = current_chat_route(state);
  const bool prefer = prefer_official_host_services(state);
  // The roles come from the built-in presets, so they can be shown without the service's scheme
  // list.
  const auto scheme =
      membership::official_scheme_by_id(scheme_id, membership::official_routing_presets());
  const std::string api_base = state.membership.official_api_base();
  const auto& site = membership::endpoints().site;

  // chat_route and route carry the same value. The user decides several members: without one,
  // plan_badge, education and education_summary are null too, and education also needs a snapshot
  // inside the user. The links, bases and product models do not depend on being signed in.
  Json report = {
      {"signed_in", signed_in},
      {"api_base", api_base},
      {"site", site},
      {"selected_scheme_id", scheme_id},
      {"scheme_roles", scheme_roles_view(scheme)},
      {"chat_route", route},
      {"route", route},
      {"prefer_official_host_services", prefer},
      {"host_policy_status", host_policy_text(signed_in, prefer, route)},
      {"user", user ? membership::write_membership_user(*user) : Json(nullptr)},
      {"quota", credits ? membership::write_membership_credits(*credits) : Json(nullptr)},
      {"plan_badge", user ? plan_badge(*user) : Json(nullptr)},
      {"education", user && user->education ? membership::write_education_snapshot(*user->education)
                                            : Json(nullptr)},
      {"education_summary", user ? membership::build_education_summary(*user) : Json(nullptr)},
      {"classroom_ops", false},
      {"links",
       {{"account", membership::account_url(site)},
        {"boost", membership::boost_pricing_url(site)},
        {"education", membership::education_url(site)},
        {"pricing", site + "/pricing"}}},
      {"chat_base", membership::official_chat_base(api_base)},
      {"product_models", membership::official_product_model_ids()},
      {"credential_id", ids::kMembershipToken.id},
      {"note", signed_in ? "Morvek membership session present. Boost/Education purchases open on " +
                               membership::endpoints().site_domain() + " (no in-app IAP)."
                         : std::string("Not signed in — use membership_login_api_key or "
                                       "membership_login_password (email or username)")},
      {"platform_note",
       "On this platform education classroom seats and verification flows are shown as "
       "read-only badges; full teacher operations belong to another edition of the product."},
  };
  return report;
}

// Has no error path: failed reads have already become null members, so the panel gets an object to
// draw even when the service cannot be reached.
protocol::Answer membership_status(const nlohmann::json&, AgentHostState& state) {
  return build_membership_status(state);
}

}  // namespace zelk::membership_commands
