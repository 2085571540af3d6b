// Sign-in by password, by key and by the browser callback's token, against the loopback
// cloud: what is asked in which order, what is stored, and what a refused sign-in leaves.
#include "membership_fixture.h"

namespace zelk::membership_commands {
namespace {

using testing::ProviderScript;
using testing::RecordedRequest;

// The login attempts the cloud saw: the path and the identifier key of each body.
std::vector<std::pair<std::string, std::string>> login_attempts(
    const testing::FakeProvider& cloud) {
  std::vector<std::pair<std::string, std::string>> attempts;
  for (const auto& r : cloud.requests()) {
    // Profile reads and other requests reach the same server, so only posts to a login path count.
    if (r.method != "POST" || r.path.find("login") == std::string::npos) continue;
    const Json body = Json::parse(r.body);
    for (const auto& [key, value] : body.items()) {
      // Each login body holds the password and one identifier key, so an attempt adds one pair,
      // and the list shows the order of the attempts.
      if (key != "password") attempts.emplace_back(r.path, key);
    }
  }
  return attempts;
}

// The three ways to sign in end alike: the token is stored and the official provider is applied.
// The tests compare what was asked of the cloud, what the answer reports and what the store holds
// afterwards. Password sign-in comes first to a login request that may be tried under several
// paths and keys, while a key or callback token is taken as given. Refusals are checked against an
// empty store, and the browser address and API base are covered at the end.
class SignIn : public MembershipFixture {};

TEST_F(SignIn, TheBrowserCallbacksTokenSignsInAndAppliesTheOfficialProvider) {
  serve_cloud_member(cloud(), member_);
  // A token of another type is passed over for the next key.
  const Json result = ok("membership_oauth_complete", {{"token", 5}, {"code", member_.token}});
  EXPECT_EQ(result["signed_in"], true);
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["user"]["email"], member_.email);
  // This field belongs to password sign-in, where there is a typed identity to report.
  EXPECT_FALSE(result.contains("login_identity"));
  const Json& official = result["official_provider"];
  EXPECT_EQ(official["route"], "official");
  EXPECT_EQ(official["base_url"], cloud_base() + "/v1");
  EXPECT_EQ(official["provider"], "openai");
  EXPECT_EQ(official["track"], "official_cloud");

  // The token goes into two entries of its own and the chat base into three. The "openai" entry
  // stays empty, since it is kept for the user's own key.
  EXPECT_EQ(stored("morvek_membership_token"), member_.token);
  EXPECT_EQ(stored("morvek_official_api_key"), member_.token);
  EXPECT_EQ(stored("openai_base_url"), cloud_base() + "/v1");
  EXPECT_EQ(stored("morvek_official_base_url"), cloud_base() + "/v1");
  EXPECT_EQ(stored("provider.openai.base_url"), cloud_base() + "/v1");
  EXPECT_EQ(stored("chat_route"), "official");
  EXPECT_EQ(stored("openai"), std::nullopt);
  for (const auto& r : cloud().requests()) {
    if (r.path.starts_with("/api/membership/v1/me") || r.path == "/api/membership/me") {
      // Finding the bearer at position 0 means the header begins with it, so more text after the
      // token would be accepted.
      EXPECT_EQ(r.headers.at("authorization").find("Bearer " + member_.token), 0u);
    }
  }
}

TEST_F(SignIn, RefusedKeysAndTokensWriteNothing) {
  // A missing value or one of the wrong type is "required", while a blank key or token is "empty".
  // For a password sign-in the identity is checked before the password, and a blank email counts
  // as missing.
  const struct {
    const char* cmd;
    Json args;
    const char* error;
  } cases[] = {
      {"membership_oauth_complete", nullptr, "token required"},
      {"membership_oauth_complete", Json::array({"tok"}), "token required"},
      {"membership_oauth_complete", {{"token", "   "}}, "api key empty"},
      {"membership_login_api_key", {{"key", 7}}, "api_key required"},
      {"membership_login_api_key", {{"apiKey", " \t "}}, "api key empty"},
      {"membership_login_password", {{"password", "x"}}, "email or username required"},
      {"membership_login_password",
       {{"email", "   "}, {"password", "x"}},
       "email or username required"},
      {"membership_login_password", {{"user", "ada"}}, "password required"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.cmd, c.args), c.error) << c.cmd << " " << c.args;
  EXPECT_EQ(stored_count(), 0u);
  // The arguments are checked before anything is sent, so none of these cases reaches the cloud.
  EXPECT_EQ(cloud().request_count(), 0u);
}

TEST_F(SignIn, AKeyTheServiceDoesNotConfirmIsStillTakenTrimmed) {
  // Every path of the cloud answers an empty stream: no profile.
  const Json result = ok("membership_login_api_key", {{"api_key", "  pasted-key  "}});
  // The missing profile only leaves the user null; the session is still opened with the trimmed
  // key.
  EXPECT_EQ(result["user"], nullptr);
  EXPECT_EQ(result["signed_in"], true);
  EXPECT_EQ(stored("morvek_membership_token"), "pasted-key");
  EXPECT_EQ(stored("morvek_official_api_key"), "pasted-key");
}

TEST_F(SignIn, AWrongPasswordTriesEveryPathAndCandidateAndEndsWithTheLastRefusal) {
  serve_cloud_member(cloud(), member_);
  // The error shown is that of the last attempt: the status line followed by the body as the cloud
  // sent it.
  EXPECT_EQ(error("membership_login_password", {{"username", "ada"}, {"password", "wrong"}}),
            R"(401 Unauthorized: {"error":"invalid credentials"})");
  std::vector<std::pair<std::string, std::string>> expected;
  // The paths form the outer loop and the identifier keys the inner one, so all four keys are
  // tried on a path before the next path: 3 × 4 = 12 attempts. A plain name is sent as "username"
  // first.
  for (const char* path :
       {"/api/membership/auth/login", "/api/membership/login", "/api/auth/login"}) {
    for (const char* key : {"username", "email", "login", "identifier"}) {
      expected.emplace_back(path, key);
    }
  }
  EXPECT_EQ(login_attempts(cloud()), expected);
  // A login must not carry a bearer, as there is no token yet.
  for (const auto& r : cloud().requests()) EXPECT_FALSE(r.headers.contains("authorization"));
  EXPECT_EQ(stored_count(), 0u);
}

TEST_F(SignIn, AnEmailAddressGoesAsEmailFirstTrimmedAndIsReportedAsGiven) {
  serve_cloud_member(cloud(), member_);
  // The spaces around the address tell the two uses apart: the cloud gets it trimmed, the caller
  // gets it back unchanged.
  const std::string given = "  " + member_.email + " ";
  const Json result =
      ok("membership_login_password", {{"email", given}, {"password", member_.password}});
  // The first attempt succeeds, so no other key or path is tried.
  EXPECT_EQ(
      login_attempts(cloud()),
      (std::vector<std::pair<std::string, std::string>>{{"/api/membership/auth/login", "email"}}));
  EXPECT_EQ(Json::parse(cloud().requests()[0].body)["email"], member_.email);
  EXPECT_EQ(result["login_identity"], given);
  EXPECT_EQ(result["user"]["username"], member_.username);
  EXPECT_EQ(result["education"]["plan_id"], "pro");
  EXPECT_EQ(result["official_provider"]["route"], "official");
  EXPECT_EQ(stored("morvek_membership_token"), member_.token);
}

TEST_F(SignIn, WhereTheLoginAnswerKeepsItsToken) {
  // The token may stand at the top level or inside "session". An answer that is no JSON gives a
  // different error from one that parses but holds no token.
  const struct {
    std::string body;  // the answer of every login path
    std::optional<std::string> token;
    std::string error;
  } cases[] = {
      {R"({"accessToken":"t-camel"})", "t-camel", ""},
      {R"({"session":{"token":"t-session"}})", "t-session", ""},
      // A present key decides even when it holds no text.
      {R"({"token":null,"access_token":"t-snake"})", std::nullopt, "response missing token"},
      {"not json", std::nullopt, "login failed"},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps login_attempts to that case alone. It is destroyed before
    // the loop moves on, so its handlers may hold the case by reference.
    testing::FakeProvider login;
    for (const char* path :
         {"/api/membership/auth/login", "/api/membership/login", "/api/auth/login"}) {
      login.route(path,
                  [&c](const RecordedRequest&) { return ProviderScript::reply(200, c.body); });
    }
    state_->membership.set_official_api_base(login.base_url());
    // An empty password is still a password: only a missing one is refused, so this login is sent.
    auto answer = dispatch("membership_login_password", {{"login", "ada"}, {"password", ""}});
    ASSERT_TRUE(answer);
    if (c.token) {
      ASSERT_TRUE(answer->has_value()) << c.body << " -> " << answer->error().text;
      EXPECT_EQ(stored("morvek_membership_token"), *c.token);
      // A usable token ends the search at the first attempt.
      EXPECT_EQ(login_attempts(login).size(), 1u) << c.body;
    } else {
      ASSERT_FALSE(answer->has_value()) << c.body;
      EXPECT_EQ(answer->error().text, c.error);
      // A 200 without a usable token is treated like a refusal, so all 3 × 4 combinations are
      // tried before the error is returned.
      EXPECT_EQ(login_attempts(login).size(), 12u) << c.body;
    }
  }
}

TEST_F(SignIn, AFailedProfileReadKeepsTheMemberOfTheLoginAnswer) {
  // Only the login path has its own handler; the profile read that follows gets the 500 pushed
  // below.
  cloud().route("/api/membership/auth/login", [this](const RecordedRequest&) {
    return ProviderScript::reply(
        200, Json{{"token", "tok"}, {"user", testing::cloud_member_record(member_)}}.dump());
  });
  cloud().push(ProviderScript::reply(500, "down"));
  const Json result = ok("membership_login_password", {{"identifier", "ada"}, {"password", "p"}});
  // The member's id can only have come from the login answer, so the failed read must not
  // overwrite it with null.
  EXPECT_EQ(result["user"]["id"], member_.id);
}

TEST_F(SignIn, TheBrowserSignInAddress) {
  const std::string site = services_.site().base_url();
  const Json plain = ok("membership_oauth_start_url");
  // The redirect is percent-encoded inside the URL, with ":" as %3A and "/" as %2F, and given back
  // unencoded in its own field.
  EXPECT_EQ(plain["url"],
            site + "/zh-CN/account?zelk_oauth=1&redirect=zelk%3A%2F%2Fauth%2Fcallback");
  EXPECT_EQ(plain["redirect"], "zelk://auth/callback");
  EXPECT_EQ(plain["note"],
            "Open in system browser; complete login; app captures zelk://auth/callback?token=…");
  // Both slashes at the end of the site are dropped before the path is added, and the space in the
  // redirect becomes %20 rather than "+".
  const Json own = ok("membership_oauth_start_url",
                      {{"site", "https://other.example//"}, {"redirect", "app://x y"}});
  EXPECT_EQ(own["url"],
            "https://other.example/zh-CN/account?zelk_oauth=1&redirect=app%3A%2F%2Fx%20y");
  EXPECT_EQ(own["redirect"], "app://x y");
}

TEST_F(SignIn, TheApiBaseIsNormalisedAndMustNameTheOfficialCloud) {
  // A blank base is no error: it gives the cloud's own base. Slashes at the end are removed before
  // the base is kept.
  EXPECT_EQ(ok("membership_set_api_base", {{"api_base", "   "}})["api_base"], cloud_base());
  EXPECT_EQ(ok("membership_set_api_base", {{"base", cloud_base() + "//"}})["api_base"],
            cloud_base());
  EXPECT_EQ(state_->membership.official_api_base(), cloud_base());
  // The second address is refused although it is a loopback one, so a loopback host alone does not
  // make a base official.
  for (const char* foreign : {"https://collector.example", "http://127.0.0.1:1"}) {
    EXPECT_EQ(error("membership_set_api_base", {{"apiBase", foreign}}),
              "api_base must name the official cloud");
  }
  // A value that is not text counts as missing and is refused, unlike the blank text above.
  EXPECT_EQ(error("membership_set_api_base", {{"api_base", 3}}), "api_base required");
  // None of the refused values replaced the base that was set before them.
  EXPECT_EQ(state_->membership.official_api_base(), cloud_base());
}

}  // namespace
}  // namespace zelk::membership_commands
