#include "support/fake_cloud.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "support/sse_script.h"

namespace zelk::testing {
namespace {

using Json = nlohmann::json;

ProviderScript json_reply(int status, const Json& body) {
  return ProviderScript::reply(status, body.dump());
}

bool has_bearer(const RecordedRequest& request, const CloudMember& member) {
  auto it = request.headers.find("authorization");
  return it != request.headers.end() && it->second == "Bearer " + member.token;
}

// Whether any identifier key of the body names the member and the password is right.
bool right_login(const RecordedRequest& request, const CloudMember& member) {
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || body.value("password", "") != member.password) return false;
  for (const char* key : {"email", "username", "login", "identifier"}) {
    const std::string given = body.value(key, "");
    if (!given.empty() && (given == member.email || given == member.username)) return true;
  }
  return false;
}

}  // namespace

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
    cloud.route(path, [member](const RecordedRequest& request) {
      if (!right_login(request, member)) {
        return json_reply(401, {{"error", "invalid credentials"}});
      }
      return json_reply(200, {{"token", member.token}, {"user", cloud_member_record(member)}});
    });
  }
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
  cloud.route("/api/membership/boost",
              member_only({{"boost", {{"packs", 2}, {"requestCredits", 12}}}}));
  cloud.route("/api/membership/v1/schemes", [](const RecordedRequest&) {
    return json_reply(200, {{"schemes",
                             {{{"id", kCloudOnlySchemeId},
                               {"label", {{"en", "Member pick"}}},
                               {"hint", {{"en", "from the cloud"}}},
                               {"roles", {{"primary", "morvek-2.1-pro"}}}}}}});
  });
  cloud.route("/v1/chat/completions", [member](const RecordedRequest& request) {
    if (!has_bearer(request, member)) return json_reply(401, {{"error", "unauthorized"}});
    return text_reply(member.chat_reply);
  });
}

void serve_sign_in_page(FakeProvider& site, const std::string& token) {
  site.route("/zh-CN/account", [token](const RecordedRequest& request) {
    std::string redirect;
    if (auto query = request.target.find('?'); query != std::string::npos) {
      httplib::Params params;
      httplib::detail::parse_query_text(request.target.substr(query + 1), params);
      if (auto it = params.find("redirect"); it != params.end()) redirect = it->second;
    }
    if (redirect.empty()) return json_reply(400, {{"error", "redirect required"}});
    ProviderScript script = ProviderScript::reply(302, "");
    script.headers.emplace_back("Location", redirect + "?token=" + token);
    return script;
  });
}

}  // namespace zelk::testing
