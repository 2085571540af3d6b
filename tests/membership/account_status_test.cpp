/*
 * Pins how a member record becomes a plan tier, a label and the education summary JSON. One helper
 * builds the members, and each test passes them to the functions under test and compares exact
 * values. The summary also depends on the installed site address, which the last test replaces
 * through a guard.
 */
#include "membership/account_status.h"

#include <gtest/gtest.h>

#include "endpoints_guard.h"
#include "json/text_parser.h"

namespace zelk::membership {
namespace {

using Json = nlohmann::json;

// Fields are filled by position, so adding or moving one in MembershipUser shifts these values.
// Education stays at its default unless a plan_kind is given.
MembershipUser user(std::string plan, std::optional<std::string> role = {},
                    std::optional<std::string> plan_kind = {}) {
  MembershipUser u{"u1", "a@b.invalid", {}, "Ann", std::move(plan), {}, {}, {}, std::move(role)};
  if (plan_kind) u.education = EducationSnapshot{{}, {}, {}, {}, std::move(plan_kind), {}, {}};
  return u;
}

// Teacher is tested before student, and both before the plan id: "team_teacher_x" wins over the
// role student, while the role "Student" wins over x5. An id with no tier of its own, such as
// premium, is kept as the tier but labelled Member.
TEST(PlanTier, NormalisesThePlanIdRoleAndKind) {
  const struct {
    MembershipUser member;
    std::string_view tier;
    std::string_view label;
  } cases[] = {
      {user(" Pro_X20 "), "x20", "Pro ×20"},
      {user("×5"), "x5", "Pro ×5"},
      {user("TIMES5"), "x5", "Pro ×5"},
      {user("PRO"), "pro", "Pro"},
      {user("pro_paid"), "pro", "Pro"},
      {user("business"), "max", "Max"},
      {user("premium"), "premium", "Member"},
      {user(""), "free", "Free"},
      {user("team_teacher_x", "student"), "teacher", "Teacher"},
      {user("x5", "Student"), "student", "Student"},
      {user("x5", " teacher"), "x5", "Pro ×5"},  // the role is not trimmed
      {user("x20", {}, "K12-TeAcHeR-plan"), "teacher", "Teacher"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalized_plan_tier(c.member), c.tier) << c.member.plan_id;
    EXPECT_EQ(plan_tier_label(c.member), c.label) << c.member.plan_id;
  }
}

TEST(EducationSummary, NonMemberGetsNullsAndTheSiteNote) {
  const Json summary = build_education_summary(user(""));
  // Absent values must appear as null, not be left out. Keys come out sorted because
  // nlohmann::json keeps objects in a sorted map.
  EXPECT_EQ(
      json::dump_compact(summary),
      R"({"classroom_ops":false,"display_name":"Ann","email":"a@b.invalid",)"
      R"("is_education":false,"links":{"account":"https://zelk.invalid/account",)"
      R"("education":"https://zelk.invalid/education","pricing":"https://zelk.invalid/pricing"},)"
      R"("note":"Not on an Education plan. Apply / purchase at zelk.invalid/education )"
      R"((no in-app IAP).","plan_id":"free","plan_kind":null,"plan_title":"Free",)"
      R"("reason":null,"reviewed_at":null,"role":null,"school":null,"seat_count":null,)"
      R"("seats_used":null,"status":null,"username":null})");
}

TEST(EducationSummary, AnySnapshotMakesAnEducationMember) {
  MembershipUser member = user("x5");
  // A snapshot with no field set is enough, and the plan id x5 is still reported unchanged.
  member.education = EducationSnapshot{};
  EXPECT_TRUE(is_education_member(member));
  Json summary = build_education_summary(member);
  EXPECT_EQ(summary["is_education"], true);
  EXPECT_EQ(summary["plan_id"], "x5");
  EXPECT_EQ(summary["school"], nullptr);
  EXPECT_EQ(summary["classroom_ops"], false);
  EXPECT_NE(summary["note"].get<std::string>().find("read-only"), std::string::npos);

  member = user("plan", "teacher");
  member.username = "t";
  member.education = EducationSnapshot{"北大", "ok", "2025-01-01", "approved", "teacher", 30, 4};
  summary = build_education_summary(member);
  EXPECT_EQ(summary["school"], "北大");
  EXPECT_EQ(summary["seat_count"], 30);
  EXPECT_EQ(summary["seats_used"], 4);
  EXPECT_EQ(summary["reviewed_at"], "2025-01-01");
  EXPECT_EQ(summary["role"], "teacher");
  EXPECT_EQ(summary["username"], "t");
  EXPECT_EQ(summary["classroom_ops"], false);
}

TEST(EducationSummary, LinksFollowTheInstalledSite) {
  Endpoints e = builtin_endpoints();
  e.site = "http://127.0.0.1:8080";
  EndpointsGuard guard(e);
  const Json summary = build_education_summary(user(""));
  EXPECT_EQ(summary["links"]["account"], "http://127.0.0.1:8080/account");
  EXPECT_EQ(summary["note"],
            "Not on an Education plan. Apply / purchase at 127.0.0.1:8080/education (no in-app "
            "IAP).");
}

}  // namespace
}  // namespace zelk::membership
