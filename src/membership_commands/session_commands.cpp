// membership_sessions and membership_revoke_session: the member's sign-in sessions as the
// cloud keeps them, passed through with little change; the host keeps no list of its own.
#include <nlohmann/json.hpp>

#include "agent_state/membership_access.h"
#include "json/args.h"
#include "json/text_parser.h"
#include "membership/cloud_request.h"
#include "membership_commands/handlers.h"
#include "text/utf8.h"

namespace zelk::membership_commands {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kSessionsPath = "/api/membership/auth/sessions";
constexpr std::size_t kSessionsErrorBodyChars = 240;

// Both commands send to the same path and differ in method and body. The result is the answer's
// "data" member when there is one and the whole answer otherwise, so {"data": {"sessions": []}}
// and {"sessions": []} look alike to the callers.
std::expected<Json, std::string> sessions_call(AgentHostState& state, std::string token,
                                               std::string method,
                                               std::optional<std::string> body) {
  membership::CloudCall call;
  call.method = std::move(method);
  call.url = membership::cloud_url(state.membership.official_api_base(), kSessionsPath);
  call.token = std::move(token);
  call.json_body = std::move(body);
  auto answer = membership::send_cloud_call_for_json(call, true, kSessionsErrorBodyChars);
  if (!answer) return std::unexpected(answer.error());
  const Json* data = json::member(*answer, "data");
  return data ? *data : *answer;
}

// The first key present decides; only a JSON true says yes.
bool all_others_flag(const Json& args) {
  for (std::string_view key : {"all_others", "allOthers"}) {
    // A present key ends the search, whatever it holds: {"all_others": false, "allOthers": true}
    // gives false, and so does the text "true".
    if (const Json* value = json::member(args, key)) return value->is_boolean() && value->get<bool>();
  }
  return false;
}

}  // namespace

// A token of nothing but white space counts as no token, so neither command sends a request with
// it. The trimming serves the test alone; the token is returned as it was read.
std::optional<std::string> nonblank_membership_token(AgentHostState& state) {
  auto token = agent_state::membership_token(state);
  if (!token || text::trim_whitespace(*token).empty()) return std::nullopt;
  return token;
}

protocol::Answer list_sessions(const nlohmann::json&, AgentHostState& state) {
  auto token = nonblank_membership_token(state);
  // Being signed out is a normal answer here and costs no request; revoking, by contrast, fails
  // without a token.
  if (!token) return Json{{"sessions", Json::array()}, {"signed_in", false}};
  auto data = sessions_call(state, std::move(*token), "GET", std::nullopt);
  if (!data) return std::unexpected(data.error());
  const Json* sessions = json::member(*data, "sessions");
  return Json{{"sessions", sessions && sessions->is_array() ? *sessions : Json::array()},
              {"signed_in", true}};
}

protocol::Answer revoke_session(const nlohmann::json& args, AgentHostState& state) {
  auto token = nonblank_membership_token(state);
  if (!token) return std::unexpected(std::string("Not signed in"));
  const bool all_others = all_others_flag(args);
  const std::string id(
      text::trim_whitespace(json::arg_string_any(args, {"session_id", "sessionId"}).value_or("")));
  if (!all_others && id.empty()) {
    return std::unexpected(std::string("session_id or all_others required"));
  }
  // all_others wins over an id given with it: the id is then not sent.
  const Json body = all_others ? Json{{"allOthers", true}} : Json{{"sessionId", id}};
  auto data = sessions_call(state, std::move(*token), "DELETE", zelk::json::dump_compact(body));
  if (!data) return std::unexpected(data.error());
  const Json* revoked = json::member(*data, "revoked");
  // Only a whole number in the signed range counts.
  std::int64_t count = 0;
  // The JSON library keeps the non-negative whole numbers it parses as unsigned, so the range is
  // checked before the cast: 3 gives 3, while 9223372036854775808, one past INT64_MAX, leaves 0. A
  // missing, fractional or text value leaves 0 as well.
  if (revoked && revoked->is_number_integer()) {
    if (revoked->is_number_unsigned()) {
      const auto value = revoked->get<std::uint64_t>();
      if (value <= static_cast<std::uint64_t>(INT64_MAX)) count = static_cast<std::int64_t>(value);
    } else {
      count = revoked->get<std::int64_t>();
    }
  }
  const Json* sessions = json::member(*data, "sessions");
  // The list is handed on unchecked and is null when the service sends none, where list_sessions
  // would give an empty array.
  return Json{{"revoked", count}, {"sessions", sessions ? *sessions : Json(nullptr)}};
}

}  // namespace zelk::membership_commands
