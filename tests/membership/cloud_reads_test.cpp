// The member's reads from the loopback cloud: which paths are asked in which order, what
// ends a search, and which figures and fallbacks each answer gives.
#include "membership/cloud_reads.h"

#include <gtest/gtest.h>

#include <optional>

#include "membership/cloud_request.h"
#include "membership/schemes.h"
#include "support/fake_provider.h"

namespace zelk::membership {
namespace {

using testing::FakeProvider;
using testing::ProviderScript;
using Json = nlohmann::json;

ProviderScript answer(int status, const Json& body) {
  return ProviderScript::reply(status, body.dump());
}

// Comparing the whole list checks the order of the search and also that nothing more was asked.
std::vector<std::string> paths_of(const FakeProvider& cloud) {
  std::vector<std::string> paths;
  for (const auto& r : cloud.requests()) paths.push_back(r.path);
  return paths;
}

// A base where nothing listens any more.
std::string closed_base() {
  // The provider ends with this function, after the return value has been built, so the caller
  // gets an address whose listener is gone.
  FakeProvider gone;
  return gone.base_url();
}

const Json kMember = {{"id", "u1"}, {"email", "ada@example.test"}};

TEST(MembershipProfile, SkipsRefusedPathsAndAnswersThatAreNoMember) {
  FakeProvider cloud;
  // Each queued answer meets one path: the 500 is passed over, the 200 with a null user is no
  // member, and the third path gives the record. Username and role come from the top level because
  // the user object lacks them.
  cloud.push(answer(500, {{"error", "down"}}));
  cloud.push(answer(200, {{"user", nullptr}}));
  cloud.push(answer(200, {{"user", kMember}, {"username", "ada"}, {"role", "owner"}}));
  auto user = fetch_membership_profile(cloud.base_url() + "/", "tok");
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->id, "u1");
  EXPECT_EQ(user->username, "ada");
  EXPECT_EQ(user->role, "owner");
  EXPECT_EQ(paths_of(cloud),
            (std::vector<std::string>{"/api/membership/me", "/api/membership/v1/me",
                                      "/api/membership/v1/profile"}));
  EXPECT_EQ(cloud.requests()[0].headers.at("authorization").find("Bearer tok"), 0u);
}

TEST(MembershipProfile, AKeyOfTheUserObjectHidesTheTopLevelOne) {
  FakeProvider cloud;
  Json user = kMember;
  // A null here still counts as present, so "top" is not used. The user object has no education
  // key, so that one is read from the top level.
  user["username"] = nullptr;
  cloud.push(
      answer(200, {{"user", user}, {"username", "top"}, {"education", {{"school", "MIT"}}}}));
  auto read = fetch_membership_profile(cloud.base_url(), "tok");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->username, std::nullopt);
  ASSERT_TRUE(read->education);
  EXPECT_EQ(read->education->school, "MIT");
}

TEST(MembershipProfile, Failures) {
  FakeProvider cloud;
  cloud.push(answer(404, {}));
  EXPECT_EQ(fetch_membership_profile(cloud.base_url(), "tok").error(),
            "could not load membership profile");
  // Four paths are tried before the fixed text is returned.
  EXPECT_EQ(cloud.request_count(), 4u);
  EXPECT_EQ(paths_of(cloud).back(), "/v1/me");

  // A refused connection ends the search at once, with the client's text.
  EXPECT_FALSE(fetch_membership_profile(closed_base(), "tok").error().empty());

  // A 200 whose body is not JSON is an error that ends the search after one request, whereas a 200
  // without a member goes on to the next path.
  FakeProvider garbled;
  garbled.push(ProviderScript::reply(200, "<html>", "text/html"));
  EXPECT_FALSE(fetch_membership_profile(garbled.base_url(), "tok"));
  EXPECT_EQ(garbled.request_count(), 1u);
}

// A missing fast or premium figure reads as -1 and a missing pack count as 0. In the first row
// packs is found at the top level and 30 under usage, day, fast. In the second, boost.packs is the
// text "3", so the count is 0 and the 5 is not used; in the last, the number in planId likewise
// hides "x".
TEST(MembershipUsage, FiguresAndTheirSecondLocations) {
  const struct {
    Json body;
    std::int64_t packs, fast, premium;
    std::string plan;
  } cases[] = {
      {{{"packs", 2}, {"usage", {{"day", {{"fast", {{"remaining", 30}}}}}}}}, 2, 30, -1, ""},
      // A value at the first location decides, even one of the wrong type.
      {{{"boost", {{"packs", "3"}}}, {"packs", 5}}, 0, -1, -1, ""},
      {{{"day", {{"premium", {{"remaining", 7}}}}}, {"plan_id", "pro"}}, 0, -1, 7, "pro"},
      {{{"planId", 4}, {"plan_id", "x"}}, 0, -1, -1, ""},
  };
  for (const auto& c : cases) {
    FakeProvider cloud;
    cloud.push(answer(200, c.body));
    auto credits = fetch_membership_usage(cloud.base_url(), "tok");
    ASSERT_TRUE(credits) << credits.error();
    EXPECT_EQ(credits->boost_packs, c.packs) << c.body;
    EXPECT_EQ(credits->fast_remaining, c.fast) << c.body;
    EXPECT_EQ(credits->premium_remaining, c.premium) << c.body;
    EXPECT_EQ(credits->plan_id, c.plan) << c.body;
    EXPECT_EQ(credits->raw, c.body);
    // One request per row: the first path that answers ends the search.
    EXPECT_EQ(paths_of(cloud), std::vector<std::string>{"/api/membership/boost"});
  }
}

TEST(MembershipUsage, NoPathAnsweringIsAZeroRecordWithANote) {
  FakeProvider cloud;
  cloud.push(answer(404, {}));
  auto credits = fetch_membership_usage(cloud.base_url(), "tok");
  ASSERT_TRUE(credits);
  // Here the figures are 0, unlike the -1 of an answer that lacks them. A refused connection is
  // still an error and gets no such record.
  EXPECT_EQ(credits->fast_remaining, 0);
  EXPECT_EQ(credits->premium_remaining, 0);
  EXPECT_EQ(credits->raw, Json({{"note", "quota endpoint not available"}}));
  EXPECT_EQ(paths_of(cloud),
            (std::vector<std::string>{"/api/membership/boost", "/api/membership/usage",
                                      "/api/membership/v1/usage"}));
  EXPECT_FALSE(fetch_membership_usage(closed_base(), "tok"));
}

TEST(BoostPacks, ReadsTheBoostObjectAndReportsARefusal) {
  FakeProvider cloud;
  cloud.push(answer(200, {{"boost", {{"packs", 3}, {"requestCredits", 9}}}}));
  auto packs = fetch_boost_packs(cloud.base_url(), "tok");
  ASSERT_TRUE(packs) << packs.error();
  EXPECT_EQ(packs->packs, 3);
  EXPECT_EQ(cloud.requests()[0].headers.at("accept"), "application/json");

  // Queued after the first answer was used up, so the second call gets it. The plain text body
  // follows the status in the error.
  cloud.push(ProviderScript::reply(401, "nope", "text/plain"));
  EXPECT_EQ(fetch_boost_packs(cloud.base_url(), "tok").error(), "401 Unauthorized: nope");
}

TEST(StatusErrorText, CutsTheBodyByCharacters) {
  EXPECT_EQ(status_error_text(500, std::string(500, 'x')),
            "500 Internal Server Error: " + std::string(200, 'x'));
  // Each é is two bytes, so a cut at 200 bytes would leave 100 characters. The optional third
  // argument moves the limit, below to 240.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "é";
  std::string cut;
  for (int i = 0; i < 200; ++i) cut += "é";
  EXPECT_EQ(status_error_text(599, wide), "599 <unknown status code>: " + cut);
  EXPECT_EQ(status_error_text(500, std::string(300, 'y'), 240).size(),
            std::string("500 Internal Server Error: ").size() + 240);
}

// The built-in schemes stand in when the status is 500 or no usable entry remains. A schemes key
// that is present decides even when it holds an object, so data is not read then. Entries that
// cannot be used are dropped one by one, as the 5 is in the first row.
TEST(ServiceSchemes, TheServiceListOrTheBuiltInOnes) {
  const Json scheme = {{"id", "s1"}, {"label", "L"}, {"hint", "H"}, {"roles", Json::object()}};
  const struct {
    int status;
    Json body;
    std::vector<std::string> ids;  // empty: the built-in schemes
  } cases[] = {
      {200, {{"data", {scheme, 5}}}, {"s1"}},
      {200, {{"schemes", {scheme}}, {"data", Json::array()}}, {"s1"}},
      {200, {{"schemes", Json::array()}}, {}},
      {200, {{"schemes", Json::object()}, {"data", {scheme}}}, {}},
      {200, {{"schemes", {{{"label", "no id"}}}}}, {}},
      {500, {{"schemes", {scheme}}}, {}},
  };
  for (const auto& c : cases) {
    FakeProvider cloud;
    cloud.push(answer(c.status, c.body));
    std::vector<std::string> ids;
    for (const auto& s : fetch_official_schemes(std::nullopt, cloud.base_url()))
      ids.push_back(s.id);
    if (c.ids.empty()) {
      EXPECT_EQ(ids, (std::vector<std::string>{"cloud_auto", "cloud_economy", "cloud_quality"}))
          << c.body;
    } else {
      EXPECT_EQ(ids, c.ids) << c.body;
    }
    EXPECT_EQ(cloud.requests()[0].path, "/api/membership/v1/schemes");
    EXPECT_FALSE(cloud.requests()[0].headers.contains("authorization"));
  }
  // With a token too, a refused connection gives the three built-in schemes, not an error.
  EXPECT_EQ(fetch_official_schemes("tok", closed_base()).size(), 3u);
}

// A 401 has its own text whatever the body says, while a 403 quotes status and body. With a 200,
// ok must be the boolean false to refuse: the string "false" passes and the settings are read.
TEST(CloudSettingsPull, RefusalsAndTheSettingsObject) {
  const struct {
    int status;
    Json body;
    std::optional<std::string> error;
  } cases[] = {
      {401, {{"error", "x"}}, "Unauthorized — re-login Membership"},
      {403, {{"error", "x"}}, R"(403 Forbidden: {"error":"x"})"},
      {200, {{"ok", false}}, "cloud settings pull failed"},
      {200, {{"ok", false}, {"error", "locked"}}, "locked"},
      {200, {{"ok", "false"}, {"settings", {{"preferredModel", "morvek-2.1"}}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeProvider cloud;
    cloud.push(answer(c.status, c.body));
    auto prefs = pull_cloud_settings(cloud.base_url(), "tok");
    if (c.error) {
      EXPECT_EQ(prefs.error(), *c.error) << c.body;
    } else {
      ASSERT_TRUE(prefs) << prefs.error();
      EXPECT_EQ(prefs->preferred_model, "morvek-2.1");
    }
    EXPECT_EQ(cloud.requests()[0].path, "/api/membership/settings/sync");
  }
}

}  // namespace
}  // namespace zelk::membership
