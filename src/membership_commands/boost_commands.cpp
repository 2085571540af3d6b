// The boost actions: a daily check-in, a rush grab and an invite redemption, each one
// authorised POST to the service's boost endpoint that answers the member's packs.
#include <nlohmann/json.hpp>

#include "agent_state/membership_access.h"
#include "json/args.h"
#include "json/text_parser.h"
#include "membership/cloud_request.h"
#include "membership/records.h"
#include "membership_commands/handlers.h"
#include "text/utf8.h"

namespace zelk::membership_commands {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kBoostErrorBodyChars = 240;

// The answer's `error` when present, else its `message`; a value of another kind is no text.
std::string refusal_text(const Json& answer) {
  const Json* found = json::member(answer, "error");
  if (!found) found = json::member(answer, "message");
  if (found && found->is_string()) return found->get<std::string>();
  return "boost action failed";
}

}  // namespace

protocol::Answer post_boost_action(std::string_view action, const Json& extra,
                                   AgentHostState& state) {
  const auto token = agent_state::membership_token(state);
  if (!token) return std::unexpected(std::string("not signed in"));
  Json body = {{"action", action}};
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) body[key] = value;
  }
  membership::CloudCall call;
  call.method = "POST";
  call.url = membership::cloud_url(state.membership.official_api_base(), "/api/membership/boost");
  call.token = *token;
  call.auth_lines = 2;
  call.accept = "application/json";
  call.json_body = zelk::json::dump_compact(body);
  call.total_timeout = std::chrono::seconds(25);
  auto answer = membership::send_cloud_call_for_json(call, true, kBoostErrorBodyChars);
  if (!answer) return std::unexpected(answer.error());
  if (const Json* ok = json::member(*answer, "ok"); ok && ok->is_boolean() && !ok->get<bool>()) {
    return std::unexpected(refusal_text(*answer));
  }
  const auto packs = membership::read_membership_packs(*answer);
  return Json{{"action", action},
              {"boost", membership::write_membership_packs(packs)},
              {"invite_code", packs.invite_code ? Json(*packs.invite_code) : Json(nullptr)},
              {"ok", true},
              {"packs", packs.packs},
              {"request_credits", packs.request_credits},
              {"summary", membership::boost_packs_summary(packs)}};
}

protocol::Answer boost_checkin(const nlohmann::json&, AgentHostState& state) {
  return post_boost_action("checkin", nullptr, state);
}

protocol::Answer boost_rush_grab(const nlohmann::json&, AgentHostState& state) {
  return post_boost_action("rush_grab", nullptr, state);
}

protocol::Answer boost_redeem_invite(const nlohmann::json& args, AgentHostState& state) {
  const auto code = json::arg_string_any(args, {"code", "invite", "invite_code", "inviteCode"});
  if (!code) return std::unexpected(std::string("code required"));
  // An all-blank code is still sent: the service decides what it is worth.
  return post_boost_action("redeem_invite",
                           Json{{"code", std::string(text::trim_whitespace(*code))}}, state);
}

}  // namespace zelk::membership_commands
