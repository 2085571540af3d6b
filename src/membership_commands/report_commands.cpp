// membership_quota, membership_boost (membership_boost_get) and membership_education
// (membership_education_status): read-only reports of the member's credits, boost packs and
// education status. Signed out, each answers without asking the cloud.
#include <nlohmann/json.hpp>

#include "agent_state/membership_access.h"
#include "membership/account_status.h"
#include "membership/catalogue.h"
#include "membership/cloud_reads.h"
#include "membership/endpoints.h"
#include "membership/records.h"
#include "membership_commands/handlers.h"

namespace zelk::membership_commands {
namespace {

using Json = nlohmann::json;

// Sent only with the signed-in boost answer; the signed-out one carries its own short prompt.
constexpr std::string_view kBoostNote =
    "Boost check-in, rush and invite are free cloud calls (no in-app purchase); packs are still "
    "bought on the web site.";
constexpr std::string_view kSignedOutEducationNote =
    "Sign in under Settings → Membership, or open the education page after signing in. Classroom "
    "operations are not available in this application.";
constexpr std::string_view kNotEducationNote =
    "Not on an education plan: apply for or buy one on the site's education page (no in-app "
    "purchase).";
// Goes into every signed-in education answer, whatever the member's plan.
constexpr std::string_view kPlatformNote =
    "This application shows the education badge, the invite code and an external classroom "
    "link; full management of teacher seats stays on the web site.";

std::string site() {
  return membership::endpoints().site;
}

}  // namespace

// Being signed out is a normal answer with a null quota, while a failed read is an error, so a
// caller can tell "no session" from "the cloud did not answer".
protocol::Answer membership_quota(const nlohmann::json&, AgentHostState& state) {
  const auto token = agent_state::membership_token(state);
  if (!token) return Json{{"quota", nullptr}, {"signed_in", false}};
  auto credits = membership::fetch_membership_usage(state.membership.official_api_base(), *token);
  if (!credits) return std::unexpected(credits.error());
  return Json{{"quota", membership::write_membership_credits(*credits)}, {"signed_in", true}};
}

// `buy_url` is present both signed in and signed out, so the purchase link needs no session. `ok`
// is false when signed out, although the call itself succeeds; a failed read of the packs is
// returned as an error instead.
protocol::Answer membership_boost(const nlohmann::json&, AgentHostState& state) {
  const auto token = agent_state::membership_token(state);
  if (!token) {
    return Json{{"buy_url", membership::boost_pricing_url(site())},
                {"note", "Sign in for Boost check-in / rush / invite"},
                {"ok", false},
                {"signed_in", false}};
  }
  auto packs = membership::fetch_boost_packs(state.membership.official_api_base(), *token);
  if (!packs) return std::unexpected(packs.error());
  // The list, the summary and the rest are all built from one read of the packs, so `boost` and
  // `summary` describe the same state.
  return Json{{"actions", {"checkin", "rush_grab", "redeem_invite"}},
              {"boost", membership::write_membership_packs(*packs)},
              {"buy_url", membership::boost_pricing_url(site())},
              {"note", kBoostNote},
              {"ok", true},
              {"signed_in", true},
              {"summary", membership::boost_packs_summary(*packs)}};
}

// Once signed in it never fails: a failed read leaves its parts out.
protocol::Answer membership_education(const nlohmann::json&, AgentHostState& state) {
  // The site address is taken before the token is tested because both answers build their links
  // from it.
  const auto token = agent_state::membership_token(state);
  const std::string base_site = site();
  if (!token) {
    // Here `ok` is true even without a session, unlike in the boost report, so `signed_in` is the
    // field to test.
    return Json{{"classroom_ops", false},
                {"is_education", false},
                {"links",
                 {{"account", membership::account_url(base_site)},
                  {"education", membership::education_url(base_site)}}},
                {"note", kSignedOutEducationNote},
                {"ok", true},
                {"signed_in", false}};
  }
  // The two reads are independent: the packs are requested even when the profile could not be
  // read, and either result may be missing alone.
  auto user = membership::fetch_membership_profile(state.membership.official_api_base(), *token);
  auto packs = membership::fetch_boost_packs(state.membership.official_api_base(), *token);
  // `user` is tested first, so a failed profile read counts as not a teacher and gives the level
  // "none".
  const bool teacher = user && membership::normalized_plan_tier(*user) == "teacher";
  // A failed profile read gets a fixed summary with both flags false, so `summary` is filled in
  // either way.
  Json summary = user ? membership::build_education_summary(*user)
                      : Json{{"classroom_ops", false},
                             {"is_education", false},
                             {"note", kNotEducationNote}};
  // Null stands for two cases, a failed packs read and packs without an invite code; `boost` tells
  // them apart, being null only in the first.
  Json invite = packs && packs->invite_code ? Json(*packs->invite_code) : Json(nullptr);
  // The keys stay the same whichever read failed, with null marking what is missing. If the
  // profile arrives but the packs do not, `user` is filled, `boost` and `invite_code` are null,
  // and `ok` is still true.
  return Json{
      {"boost", packs ? membership::write_membership_packs(*packs) : Json(nullptr)},
      {"classroom_ops", teacher},
      {"classroom_ops_level", teacher ? "shallow" : "none"},
      {"invite_code", std::move(invite)},
      {"links",
       {{"account", membership::account_url(base_site)},
        {"boost", membership::boost_pricing_url(base_site)},
        {"classroom", base_site + "/education"},
        {"education", membership::education_url(base_site)}}},
      {"ok", true},
      {"platform_note", kPlatformNote},
      {"signed_in", true},
      {"summary", std::move(summary)},
      {"user", user ? membership::write_membership_user(*user) : Json(nullptr)},
  };
}

}  // namespace zelk::membership_commands
