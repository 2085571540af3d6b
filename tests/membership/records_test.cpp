#include "membership/records.h"

#include <gtest/gtest.h>

#include "json/text_parser.h"
#include "support/json_fixture.h"

namespace zelk::membership {
namespace {

using Json = nlohmann::json;

Json parse(std::string_view text) {
  return zelk::testing::parse_json(text);
}

std::string user_error(std::string_view text) {
  return zelk::testing::read_outcome(read_membership_user, text);
}

TEST(MembershipUser, IdAndEmailAloneReadWithDefaults) {
  auto user = read_membership_user(parse(R"({"id":"u1","email":"a@b.invalid"})"));
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(*user, (MembershipUser{"u1", "a@b.invalid", {}, "", "", {}, {}, {}, {}}));
  // Every key is written, a none as null.
  EXPECT_EQ(json::dump_compact(write_membership_user(*user)),
            R"({"displayName":"","education":null,"email":"a@b.invalid","id":"u1",)"
            R"("phone":null,"planExpiresAt":null,"planId":"","role":null,"username":null})");
}

TEST(MembershipUser, ReadsAliasesAndNestedEducationAndWritesCamelCase) {
  auto user = read_membership_user(parse(
      R"({"id":"u1","email":"e","phone":"+86 138","display_name":"张三","plan_id":"Pro_X20",)"
      R"("plan_expires_at":"2026-01-01","username":"zs","role":"teacher","extra":[1],)"
      R"("education":{"school":"北京大学","reviewed_at":"t","planKind":"k","seat_count":-1,"seatsUsed":2}})"));
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->display_name, "张三");
  EXPECT_EQ(user->plan_id, "Pro_X20");
  ASSERT_TRUE(user->education);
  EXPECT_EQ(user->education->seat_count, -1);
  EXPECT_EQ(json::dump_compact(write_membership_user(*user)),
            R"({"displayName":"张三","education":{"planKind":"k","reason":null,)"
            R"("reviewedAt":"t","school":"北京大学","seatCount":-1,"seatsUsed":2,"status":null},)"
            R"("email":"e","id":"u1","phone":"+86 138","planExpiresAt":"2026-01-01",)"
            R"("planId":"Pro_X20","role":"teacher","username":"zs"})");
  // What is written reads back as the same record.
  auto again = read_membership_user(write_membership_user(*user));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *user);
}

TEST(MembershipUser, StrictReadFailures) {
  const struct {
    std::string_view input;
    std::string_view error;
  } cases[] = {
      {R"({"id":"u"})", "missing field `email`"},
      {R"({"id":"u","email":"e","planId":"a","plan_id":"a"})", "duplicate field `planId`"},
      {R"({"id":"u","email":"e","displayName":"a","display_name":"b"})",
       "duplicate field `displayName`"},
      {R"({"id":"u","email":"e","planId":null})", "invalid type: null, expected a string"},
      {R"({"id":7,"email":"e"})", "invalid type: integer `7`, expected a string"},
      {R"({"id":"u","email":"e","education":{"seatCount":3.5}})",
       "invalid type: floating point `3.5`, expected i64"},
      {R"({"id":"u","email":"e","education":{"seatCount":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"u","email":"e","education":{"seatCount":1,"seat_count":1}})",
       "duplicate field `seatCount`"},
      {R"({"id":"u","email":"e","education":"yes"})",
       "invalid type: string \"yes\", expected struct EducationSnapshot"},
      {R"("u")", "invalid type: string \"u\", expected struct MembershipUser"},
      {R"(["u"])", "invalid length 1, expected struct MembershipUser with 9 elements"},
      {R"(["u","e",null,"d","p",null,null,null,null,"extra"])",
       "invalid length 10, expected fewer elements in array"},
      {R"(["u","e",null,"d","p",null,null,{},null])", "read"},
      {R"({"id":"u","email":"e","education":null,"phone":null})", "read"},
  };
  for (const auto& c : cases) EXPECT_EQ(user_error(c.input), c.error) << c.input;
}

TEST(EducationSnapshot, EmptyObjectReadsAsAllNone) {
  auto snapshot = read_education_snapshot(Json::object());
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(*snapshot, EducationSnapshot{});
}

TEST(OfficialScheme, KeepsItsJsonValuesAsGiven) {
  auto scheme = read_official_scheme(
      parse(R"({"id":"s","label":{"zh":"质量"},"hint":5,"roles":["x"],"track":"t","other":1})"));
  ASSERT_TRUE(scheme) << scheme.error();
  EXPECT_EQ(json::dump_compact(write_official_scheme(*scheme)),
            R"({"hint":5,"id":"s","label":{"zh":"质量"},"roles":["x"],"track":"t"})");

  scheme = read_official_scheme(parse(R"({"id":"s"})"));
  ASSERT_TRUE(scheme);
  EXPECT_EQ(json::dump_compact(write_official_scheme(*scheme)),
            R"({"hint":null,"id":"s","label":null,"roles":null,"track":null})");
  EXPECT_EQ(read_official_scheme(parse(R"({"label":"x"})")).error(), "missing field `id`");
  EXPECT_EQ(read_official_scheme(parse(R"({"id":"s","track":1})")).error(),
            "invalid type: integer `1`, expected a string");
}

TEST(MembershipPacks, ReadsTheBoostBodyLeniently) {
  const struct {
    std::string_view input;
    std::string_view written;  // without `raw`
  } cases[] = {
      {R"({"boost":{"packs":3,"request_credits":10}})",
       R"({"checkInPacks":null,"checkedInToday":null,"inviteCode":null,"invitePacks":null,)"
       R"("inviteRedeemed":null,"packs":3,"partialTurns":null,"requestCredits":10,"rush":null})"},
      {R"({"boost":5,"packs":9})",
       R"({"checkInPacks":null,"checkedInToday":null,"inviteCode":null,"invitePacks":null,)"
       R"("inviteRedeemed":null,"packs":0,"partialTurns":null,"requestCredits":0,"rush":null})"},
      {R"({"requestCredits":"7","request_credits":7,"packs":-2,"checked_in_today":true,)"
       R"("invite_code":"ABC","inviteRedeemed":"yes","partialTurns":1.5,"rush":{"on":true}})",
       R"({"checkInPacks":null,"checkedInToday":true,"inviteCode":"ABC","invitePacks":null,)"
       R"("inviteRedeemed":null,"packs":-2,"partialTurns":null,"requestCredits":0,)"
       R"("rush":{"on":true}})"},
      {R"([1,2])",
       R"({"checkInPacks":null,"checkedInToday":null,"inviteCode":null,"invitePacks":null,)"
       R"("inviteRedeemed":null,"packs":0,"partialTurns":null,"requestCredits":0,"rush":null})"},
  };
  for (const auto& c : cases) {
    const Json input = parse(c.input);
    const MembershipPacks packs = read_membership_packs(input);
    Json written = write_membership_packs(packs);
    EXPECT_EQ(written["raw"], input) << c.input;
    written.erase("raw");
    EXPECT_EQ(json::dump_compact(written), c.written) << c.input;
  }
}

TEST(MembershipPacks, RushNullIsKeptApartFromNoRush) {
  EXPECT_EQ(read_membership_packs(parse(R"({"rush":null})")).rush, Json(nullptr));
  EXPECT_EQ(read_membership_packs(parse(R"({})")).rush, std::nullopt);
  EXPECT_EQ(write_membership_packs(read_membership_packs(parse(R"({})")))["rush"], nullptr);
}

TEST(CloudPrefs, DefaultsAndAliases) {
  CloudPrefs prefs = read_cloud_prefs(Json::object());
  EXPECT_EQ(
      json::dump_compact(write_cloud_prefs(prefs)),
      R"({"deviceId":null,"preferredModel":null,"raw":{},"schemaVersion":1,"updatedAt":null})");
  prefs = read_cloud_prefs(parse(R"({"schemaVersion":2.0})"));
  EXPECT_EQ(prefs.schema_version, 1);
  prefs = read_cloud_prefs(
      parse(R"({"schema_version":3,"device_id":"d","preferredModel":"morvek-2.1","updatedAt":5})"));
  EXPECT_EQ(prefs.schema_version, 3);
  EXPECT_EQ(prefs.device_id, "d");
  EXPECT_EQ(prefs.preferred_model, "morvek-2.1");
  EXPECT_EQ(prefs.updated_at, std::nullopt);
}

TEST(MembershipCredits, WritesSnakeCaseKeys) {
  const MembershipCredits credits{"pro", 5, -1, 0, Json{{"fast", 5}}};
  EXPECT_EQ(json::dump_compact(write_membership_credits(credits)),
            R"({"boost_packs":0,"fast_remaining":5,"plan_id":"pro","premium_remaining":-1,)"
            R"("raw":{"fast":5}})");
}

TEST(BoostPacksSummary, NamesPacksTurnsAndTheCheckIn) {
  MembershipPacks packs;
  packs.packs = 3;
  packs.request_credits = 12;
  packs.checked_in_today = true;
  EXPECT_EQ(boost_packs_summary(packs), "Boost 3 packs · 12 turns · checked in");
  packs.checked_in_today = false;
  EXPECT_EQ(boost_packs_summary(packs), "Boost 3 packs · 12 turns");
  packs.checked_in_today.reset();
  EXPECT_EQ(boost_packs_summary(packs), "Boost 3 packs · 12 turns");
}

}  // namespace
}  // namespace zelk::membership
