/*
 * Scripts a FakeProvider to act as the membership cloud for one member, and another as its sign-in
 * page. Login checks the password and hands out the member's token; most other routes compare that
 * token and answer 401 without it. Answers are either fixed when the routes are set up or worked
 * out from each request. The synced settings are the only state kept between requests, so boost
 * actions and session removals change nothing that a later GET shows.
 */
#include "support/fake_cloud.h"

#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "support/sse_script.h"

namespace zelk::testing {
namespace {

using Json = nlohmann::json;

ProviderScript json_reply(int status, const Json& body) {
  return ProviderScript::reply(status, body.dump());
}

// The whole header value is compared, including the case of "Bearer" and its single space.
bool has_bearer(const RecordedRequest& request, const CloudMember& member) {
  auto it = request.headers.find("authorization");
  return it != request.headers.end() && it->second == "Bearer " + member.token;
}

// Whether any identifier key of the body names the member and the password is right.
bool right_login(const RecordedRequest& request, const CloudMember& member) {
  // With exceptions turned off, unreadable JSON gives a discarded value, which is not an object
  // and so counts as a wrong login.
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || body.value("password", "") != member.password) return false;
  for (const char* key : {"email", "username", "login", "identifier"}) {
    const std::string given = body.value(key, "");
    // Empty values are skipped, so a member with an empty email or username is not matched by a
    // missing key.
    if (!given.empty() && (given == member.email || given == member.username)) return true;
  }
  return false;
}

Json packs_after(std::string_view action) {
  // Each pack is worth 6 credits: checkin gives 3 packs and 18 credits, rush_grab 4 and 24, and
  // another action 5 and 30.
  const int packs = action == "checkin" ? 3 : action == "rush_grab" ? 4 : 5;
  return {{"packs", packs}, {"requestCredits", packs * 6}, {"inviteCode", "ADA-1"}};
}

// Boost: a GET reads the packs, a POST acts and answers the packs after the action.
ProviderScript boost_answer(const RecordedRequest& request) {
  if (request.method != "POST") return json_reply(200, {{"boost", {{"packs", 2}, {"requestCredits", 12}}}});
  const Json body = Json::parse(request.body, nullptr, false);
  const std::string action = body.value("action", "");
  // A refused code still answers status 200; only ok and error in the body tell it from a success.
  if (action == "redeem_invite" && body.value("code", "") == kRefusedInviteCode) {
    return json_reply(200, {{"ok", false}, {"error", "invite code not found"}});
  }
  return json_reply(200, {{"ok", true}, {"boost", packs_after(action)}});
}

// Settings: a PUT is kept and answered back; a GET answers what was last kept.
ProviderScript settings_answer(const RecordedRequest& request, Json& kept) {
  if (request.method == "PUT") {
    // The new settings replace the old ones whole, so keys absent from the PUT are gone from later
    // answers.
    kept = Json::parse(request.body, nullptr, false);
    return json_reply(200, {{"ok", true}, {"settings", kept}});
  }
  return json_reply(200, {{"ok", true}, {"settings", kept}});
}

ProviderScript sessions_answer(const RecordedRequest& request) {
  if (request.method != "DELETE") return json_reply(200, {{"data", {{"sessions", cloud_sessions()}}}});
  const Json body = Json::parse(request.body, nullptr, false);
  // Of the three sessions, allOthers revokes the two that are not current and a plain DELETE
  // counts one. The list in the answer holds just the current session in both cases.
  const int revoked = body.value("allOthers", false) ? 2 : 1;
  return json_reply(200, {{"data", {{"revoked", revoked}, {"sessions", Json::array({cloud_sessions()[0]})}}}});
}

}  // namespace

// The current session must stay first, because the DELETE answer picks it by index 0.
Json cloud_sessions() {
  return Json::array({{{"id", "s-this"}, {"current", true}, {"device", "linux-zelk"}},
                      {{"id", "s-phone"}, {"current", false}, {"device", "phone"}},
                      {{"id", "s-browser"}, {"current", false}, {"device", "browser"}}});
}

Json cloud_member_record(const CloudMember& member) {
  return {{"id", member.id},
          {"email", member.email},
          {"displayName", "Ada"},
          {"planId", member.plan_id},
          {"username", member.username}};
}

void serve_cloud_member(FakeProvider& cloud, const CloudMember& member) {
  for (const char* path :
       {"/api/membership/auth/login", "/api/membership/login", "/api/auth/login"}) {
    // The handler runs after this function has returned, so it holds its own copy of the member.
    cloud.route(path, [member](const RecordedRequest& request) {
      if (!right_login(request, member)) {
        return json_reply(401, {{"error", "invalid credentials"}});
      }
      return json_reply(200, {{"token", member.token}, {"user", cloud_member_record(member)}});
    });
  }
  // For answers that do not depend on the request: the JSON is built once, here, and repeated for
  // each request with the right token.
  auto member_only = [member](Json answer) {
    return [member, answer](const RecordedRequest& request) {
      if (!has_bearer(request, member)) return json_reply(401, {{"error", "unauthorized"}});
      return json_reply(200, answer);
    };
  };
  for (const char* path :
       {"/api/membership/me", "/api/membership/v1/me", "/api/membership/v1/profile", "/v1/me"}) {
    cloud.route(path, member_only({{"user", cloud_member_record(member)}}));
  }
  cloud.route("/api/membership/usage",
              member_only({{"planId", member.plan_id},
                           {"usage", {{"day", {{"fast", {{"remaining", 40}}}}}}}}));
  // Like member_only, but calls a function for each request, for routes whose answer depends on
  // the method or body.
  auto member_answer = [member](ProviderScript (*answer)(const RecordedRequest&)) {
    return [member, answer](const RecordedRequest& request) {
      if (!has_bearer(request, member)) return json_reply(401, {{"error", "unauthorized"}});
      return answer(request);
    };
  };
  cloud.route("/api/membership/boost", member_answer(boost_answer));
  cloud.route("/api/membership/auth/sessions", member_answer(sessions_answer));
  // Shared so that the settings outlive this call and a PUT is seen by later requests. Until the
  // first PUT, a GET answers these values; each call of serve_cloud_member starts with its own
  // set.
  auto kept = std::make_shared<Json>(Json{{"schemaVersion", 2},
                                          {"updatedAt", "2026-01-02T03:04:05Z"},
                                          {"preferredModel", "morvek-2.1-pro"},
                                          {"theme", "dark"}});
  cloud.route("/api/membership/settings/sync", [member, kept](const RecordedRequest& request) {
    if (!has_bearer(request, member)) return json_reply(401, {{"error", "unauthorized"}});
    return settings_answer(request, *kept);
  });
  cloud.route("/v1/audio/speech", member_only({{"audio", member.speech_data_url}}));
  cloud.route("/v1/audio/transcriptions", member_only({{"text", member.transcript}}));
  // The schemes are answered without a token, unlike the other routes outside login.
  cloud.route("/api/membership/v1/schemes", [](const RecordedRequest&) {
    return json_reply(200, {{"schemes",
                             {{{"id", kCloudOnlySchemeId},
                               {"label", {{"en", "Member pick"}}},
                               {"hint", {{"en", "from the cloud"}}},
                               {"roles", {{"primary", "morvek-2.1-pro"}}}}}}});
  });
  cloud.route("/v1/chat/completions", [member](const RecordedRequest& request) {
    if (!has_bearer(request, member)) return json_reply(401, {{"error", "unauthorized"}});
    const Json body = Json::parse(request.body, nullptr, false);
    // The model name picks the reply: the search model gets the scripted completion, while another
    // model, or a body that is not an object, gets the plain chat text.
    if (body.is_object() && body.value("model", "") == "morvek-2.1-search") {
      return completion_reply(member.search_reply);
    }
    return text_reply(member.chat_reply);
  });
}

void serve_sign_in_page(FakeProvider& site, const std::string& token) {
  site.route("/zh-CN/account", [token](const RecordedRequest& request) {
    std::string redirect;
    if (auto query = request.target.find('?'); query != std::string::npos) {
      httplib::Params params;
      // Parsing also undoes percent-encoding, so redirect=app%3Acb is read as app:cb.
      httplib::detail::parse_query_text(request.target.substr(query + 1), params);
      if (auto it = params.find("redirect"); it != params.end()) redirect = it->second;
    }
    if (redirect.empty()) return json_reply(400, {{"error", "redirect required"}});
    ProviderScript script = ProviderScript::reply(302, "");
    // The token is added as the start of a query: app:cb with token T becomes app:cb?token=T. The
    // redirect must therefore carry no query of its own.
    script.headers.emplace_back("Location", redirect + "?token=" + token);
    return script;
  });
}

}  // namespace zelk::testing
