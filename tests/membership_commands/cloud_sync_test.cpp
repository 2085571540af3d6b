// Settings sync and the member's sign-in sessions against the loopback cloud: what is sent,
// what is kept, and the refusals.
#include <unistd.h>

#include <cstdlib>

#include "membership/device_label.h"
#include "membership_fixture.h"
#include "support/secret_corpus.h"
#include "support/secret_keys.h"

namespace zelk::membership_commands {
namespace {

using testing::ProviderScript;
using testing::RecordedRequest;

class CloudSync : public MembershipFixture {
 protected:
  CloudSync() {
    serve_cloud_member(cloud(), member_);
    store("morvek_membership_token", member_.token);
  }
  RecordedRequest last(std::string_view method) {
    const auto all = cloud().requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->method == method) return *it;
    }
    ADD_FAILURE() << "no " << method;
    return {};
  }
};

TEST_F(CloudSync, PullKeepsThePreferredModel) {
  for (const char* cmd : {"membership_settings_sync_pull", "membership_cloud_settings_pull"}) {
    const Json pulled = ok(cmd);
    EXPECT_EQ(pulled["preferred_model"], "morvek-2.1-pro");
    EXPECT_EQ(pulled["updated_at"], "2026-01-02T03:04:05Z");
    EXPECT_EQ(pulled["note"], "Pulled non-secret cloud settings (no API keys).");
    EXPECT_EQ(stored("cloud_preferred_model"), "morvek-2.1-pro");
  }
  // Prefs without a preferred model leave the stored one.
  cloud().route("/api/membership/settings/sync", [](const RecordedRequest&) {
    return ProviderScript::reply(200, R"({"settings":{"schemaVersion":1}})");
  });
  EXPECT_TRUE(ok("membership_settings_sync_pull")["preferred_model"].is_null());
  EXPECT_EQ(stored("cloud_preferred_model"), "morvek-2.1-pro");
}

TEST_F(CloudSync, PushStripsKeyFieldsAtEveryDepth) {
  const Json settings = {
      {"theme", "light"},
      {"apiKey", "sk-top"},
      {"providerProfiles", {{{"name", "mine"}, {"secret", "s"}, {"API_KEY", "k"}}, 5}},
      {"providers", {{"openai", {{"apiKey", "sk-deep"}, {"model", "gpt"}}}}},
      {"mcp", {{"servers", {{{"env", {{"Token", "t"}, {"PASSWORD", "p"}, {"MODE", "x"}}}}}}}},
  };
  const Json pushed =
      ok("membership_settings_sync_push", {{"settings", settings}, {"model", "auto"}});
  EXPECT_EQ(pushed["note"], "Pushed non-secret cloud settings (keys stripped).");
  EXPECT_EQ(pushed["preferred_model"], "auto");

  const Json sent = Json::parse(last("PUT").body);
  EXPECT_EQ(sent["theme"], "light");
  EXPECT_EQ(sent["providerProfiles"], Json::array({{{"name", "mine"}}, 5}));
  EXPECT_EQ(sent["providers"]["openai"], Json({{"model", "gpt"}}));
  EXPECT_EQ(sent["mcp"]["servers"][0]["env"], Json({{"MODE", "x"}}));
  EXPECT_FALSE(sent.contains("apiKey"));
  EXPECT_FALSE(sent.contains("deviceId"));  // the raw object had none
  EXPECT_EQ(sent["merge"], true);
  EXPECT_EQ(sent["schemaVersion"], 1);
  EXPECT_EQ(sent["preferredModel"], "auto");
  EXPECT_TRUE(sent["updatedAt"].is_string());
  EXPECT_EQ(last("PUT").body.find("sk-"), std::string::npos);
}

// A secret planted in settings as a user's settings carry it: where it sits, its value and
// a piece of it that must not reach the cloud.
struct Planted {
  std::string where;
  Json value;
  std::string mark;
};

TEST_F(CloudSync, PushDropsEveryPlantedSecretAndKeepsTheRest) {
  const std::string pem =
      "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n"
      "-----END OPENSSH PRIVATE KEY-----\n";
  const Planted planted[] = {
      {"/apiKey", "plant-01", "plant-01"},
      {"/api-key", "plant-02", "plant-02"},
      {"/accessToken", "plant-03", "plant-03"},
      {"/refresh_token", "plant-04", "plant-04"},
      {"/clientSecret", "plant-05", "plant-05"},
      {"/privateKey", "plant-06", "plant-06"},
      {"/Authorization", "Basic plant-07", "plant-07"},
      {"/cookie", "session=plant-08", "plant-08"},
      {"/passphrase", "plant-09", "plant-09"},
      {"/mcp/headers/X-Api-Key", "plant-10", "plant-10"},
      {"/mcp/env/OPENAI_API_KEY", "plant-11", "plant-11"},
      {"/mcp/env/GITHUB_TOKEN", "plant-12", "plant-12"},
      {"/proxy", "http://me:plant-13@proxy.test:3128", "plant-13"},
      {"/note", "my key is sk-plant14abcdefgh, keep it safe", "plant14"},
      {"/deployKey", pem, "b3BlbnNzaC1rZXkt"},
      {"/db/password", "plant-16", "plant-16"},
      {"/secrets", {{"github", "plant-17"}}, "plant-17"},
      {"/authtoken", "plant-18", "plant-18"},
      {"/args/1", "Bearer plant-19", "plant-19"},
      {"/db/url", "postgres://admin:plant-20@db/app", "plant-20"},
      {"/pin_password", 31415926, "31415926"},
      {"/mcp/env/MYSQL_PWD", "plant-22", "plant-22"},
      {"/mcp/env/AWS_SECRET_ACCESS_KEY", "plant-23", "plant-23"},
      {"/profiles/0/apiKey2", "plant-24", "plant-24"},
  };
  const Json kept = {
      {"theme", "dark"},
      {"maxTokens", 4096},
      {"tokenizer", "cl100k"},
      {"showTokenUsage", true},
      {"secretary", "Ann"},
      {"keybindings", {{{"key", "ctrl+s"}, {"command", "save"}}}},
      {"remote", "ssh://git@git.test/team/repo.git"},
      {"mirror", "https://mirror.test:8443/pkgs?q=a:b@c"},
      {"note2", "the token budget is set below"},
      {"db", {{"host", "db.test"}}},
      {"mcp",
       {{"command", "npx"},
        {"env", {{"MODE", "fast"}, {"PATH", "/usr/bin"}}},
        {"headers", {{"Accept", "application/json"}}}}},
      {"args", {"--verbose"}},
  };
  Json settings = kept;
  for (const Planted& p : planted) settings[Json::json_pointer(p.where)] = p.value;

  ok("membership_settings_sync_push", {{"settings", settings}});
  const std::string body = last("PUT").body;
  for (const Planted& p : planted) {
    EXPECT_EQ(body.find(p.mark), std::string::npos) << p.where;
  }
  const Json sent = Json::parse(body);
  for (const auto& [key, value] : kept.items()) EXPECT_EQ(sent[key], value) << key;
}

// The corpus of secret forms as text settings: none reaches the cloud but the known misses,
// no private key's body does, and every look-alike arrives as it was. A lone "pass" member
// goes, a flag under a secret key stays.
TEST_F(CloudSync, PushDropsTheCorpusSecretsAndKeepsItsLookAlikes) {
  Json settings = {{"notes", Json::object()},
                   {"likes", Json::array()},
                   {"credentials", {{"user", "u"}, {"pass", "lone-member-pass"}}},
                   {"ui", {{"showPassword", false}, {"pass", nullptr}}}};
  std::size_t n = 0;
  for (const auto& form : zelk::testing::kSecretForms) {
    settings["notes"]["form" + std::to_string(++n)] = form.text;
  }
  for (const auto& key : zelk::testing::kPrivateKeys) {
    settings["notes"]["key" + std::to_string(++n)] = key.text;
  }
  for (const std::string_view text : zelk::testing::kLookAlikes) settings["likes"].push_back(text);
  settings["db"] = {{"pass", "db-member-pass"}, {"host", "db.test"}};

  ok("membership_settings_sync_push", {{"settings", settings}});
  const std::string body = last("PUT").body;
  const Json sent = Json::parse(body);
  for (const auto& form : zelk::testing::kSecretForms) {
    const std::string escaped = Json(form.secret).dump();
    const std::string inner = escaped.substr(1, escaped.size() - 2);
    EXPECT_EQ(body.find(inner) == std::string::npos, form.masked) << form.text;
  }
  for (const auto& key : zelk::testing::kPrivateKeys) {
    EXPECT_EQ(body.find(key.body), std::string::npos) << key.text;
  }
  EXPECT_EQ(sent["likes"], settings["likes"]);
  EXPECT_EQ(body.find("member-pass"), std::string::npos) << body;
  EXPECT_EQ(sent["db"], Json({{"host", "db.test"}}));
  EXPECT_EQ(sent["ui"], settings["ui"]);
}

// Every key of the shared table, with a text, a number and an object under it: a key that
// names a secret goes whatever its value, the others stay.
TEST_F(CloudSync, PushDropsEveryKeyThatNamesASecretWhateverItsValue) {
  Json settings = {
      {"texts", Json::object()}, {"numbers", Json::object()}, {"objects", Json::object()}};
  for (const auto& c : zelk::testing::kSecretKeyCases) {
    const std::string key(c.key);
    settings["texts"][key] = "value";
    settings["numbers"][key] = 12345678;
    settings["objects"][key] = {{"inner", "value"}};
  }

  ok("membership_settings_sync_push", {{"settings", settings}});
  const Json sent = Json::parse(last("PUT").body);
  for (const char* group : {"texts", "numbers", "objects"}) {
    for (const auto& c : zelk::testing::kSecretKeyCases) {
      EXPECT_EQ(sent[group].contains(std::string(c.key)), !c.member) << group << " " << c.key;
    }
  }
}

TEST_F(CloudSync, PushWithoutAnObjectBuildsTheBodyFromTheFields) {
  const char* outer = std::getenv("HOSTNAME");
  const std::optional<std::string> saved = outer ? std::optional<std::string>(outer) : std::nullopt;
  ASSERT_EQ(::setenv("HOSTNAME", "  workbench-host-with-a-rather-long-name-indeed ", 1), 0);
  EXPECT_EQ(membership::device_host_label(), "workbench-host-with-a-rather-lon");
  ok("membership_settings_sync_push", {{"settings", nullptr}, {"merge", "no"}});
  const Json sent = Json::parse(last("PUT").body);
  EXPECT_EQ(sent["deviceId"], "linux-workbench-host-with-a-rather-lon");
  EXPECT_EQ(sent["merge"], true);
  EXPECT_TRUE(sent["preferredModel"].is_null());

  // Without settings the cloud's own prefs are the start: their object goes back as it was,
  // with its own device id.
  ok("membership_settings_sync_push", {{"merge", false}, {"deviceId", "dev-9"}});
  const Json again = Json::parse(last("PUT").body);
  EXPECT_EQ(again["merge"], false);
  EXPECT_EQ(again["deviceId"], "linux-workbench-host-with-a-rather-lon");
  EXPECT_EQ(again["schemaVersion"], 1);
  ASSERT_EQ(::unsetenv("HOSTNAME"), 0);
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(membership::device_host_label(), std::string(name).substr(0, 32));
  if (saved) ::setenv("HOSTNAME", saved->c_str(), 1);
}

TEST_F(CloudSync, RefusedPushes) {
  const struct {
    int status;
    std::string body;
    std::string error;
  } answers[] = {
      {401, "{}", "Unauthorized — re-login Membership"},
      {500, std::string(300, 'y'), "500 Internal Server Error: " + std::string(200, 'y')},
  };
  for (const auto& a : answers) {
    cloud().route("/api/membership/settings/sync",
                  [a](const RecordedRequest&) { return ProviderScript::reply(a.status, a.body); });
    EXPECT_EQ(error("membership_settings_sync_push", {{"settings", Json::object()}}), a.error);
  }
  // An answer without `settings` is read whole.
  cloud().route("/api/membership/settings/sync", [](const RecordedRequest&) {
    return ProviderScript::reply(200, R"({"schemaVersion":4,"preferredModel":"m"})");
  });
  const Json pushed = ok("membership_cloud_settings_push", {{"settings", Json::object()}});
  EXPECT_EQ(pushed["preferred_model"], "m");

  ASSERT_TRUE(state_->lock_credentials()->delete_credential("morvek_membership_token"));
  for (const char* cmd : {"membership_settings_sync_pull", "membership_settings_sync_push"}) {
    EXPECT_EQ(error(cmd), "not signed in");
  }
}

TEST_F(CloudSync, SessionsAreListedAndRevoked) {
  const Json listed = ok("membership_sessions");
  EXPECT_EQ(listed, Json({{"sessions", testing::cloud_sessions()}, {"signed_in", true}}));

  const Json all = ok("membership_revoke_session", {{"allOthers", true}, {"sessionId", "s-phone"}});
  EXPECT_EQ(all["revoked"], 2);
  EXPECT_EQ(Json::parse(last("DELETE").body), Json({{"allOthers", true}}));

  const Json one = ok("membership_revoke_session", {{"session_id", "  s-phone \n"}});
  EXPECT_EQ(one["revoked"], 1);
  EXPECT_EQ(one["sessions"].size(), 1u);
  EXPECT_EQ(Json::parse(last("DELETE").body), Json({{"sessionId", "s-phone"}}));
  EXPECT_EQ(last("DELETE").headers.at("authorization"), "Bearer " + member_.token);
}

TEST_F(CloudSync, SessionRefusalsAndOddAnswers) {
  const std::size_t before = cloud().request_count();
  for (const Json& args :
       {Json(nullptr), Json{{"all_others", "yes"}},
        Json{{"all_others", nullptr}, {"allOthers", true}}, Json{{"session_id", "   "}}}) {
    EXPECT_EQ(error("membership_revoke_session", args), "session_id or all_others required")
        << args;
  }
  EXPECT_EQ(cloud().request_count(), before);

  const struct {
    std::string body;
    Json revoked;
  } answers[] = {
      {R"({"data":{"revoked":2.0}})", 0},
      {R"({"revoked":3})", 3},
      {R"({"revoked":18446744073709551615})", 0},
      {R"({"revoked":"4"})", 0},
  };
  for (const auto& a : answers) {
    cloud().route("/api/membership/auth/sessions",
                  [a](const RecordedRequest&) { return ProviderScript::reply(200, a.body); });
    EXPECT_EQ(ok("membership_revoke_session", {{"all_others", true}})["revoked"], a.revoked)
        << a.body;
  }
  cloud().route("/api/membership/auth/sessions", [](const RecordedRequest&) {
    return ProviderScript::reply(200, R"({"sessions":{"id":"x"}})");
  });
  EXPECT_EQ(ok("membership_sessions")["sessions"], Json::array());
  cloud().route("/api/membership/auth/sessions", [](const RecordedRequest&) {
    return ProviderScript::reply(503, std::string(300, 'z'));
  });
  EXPECT_EQ(error("membership_sessions"), "503 Service Unavailable: " + std::string(240, 'z'));

  // A blank token is no session: listed as signed out, refused for a revocation.
  store("morvek_membership_token", "  ");
  const std::size_t quiet = cloud().request_count();
  EXPECT_EQ(ok("membership_sessions"), Json({{"sessions", Json::array()}, {"signed_in", false}}));
  EXPECT_EQ(error("membership_revoke_session", {{"all_others", true}}), "Not signed in");
  EXPECT_EQ(cloud().request_count(), quiet);
}

}  // namespace
}  // namespace zelk::membership_commands
