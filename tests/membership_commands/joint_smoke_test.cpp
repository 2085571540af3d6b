// The joint smoke check on the built-in tables, signed out and in, and with a catalogue that
// lost a tool.
#include "membership_commands/joint_smoke.h"

#include "membership_fixture.h"

namespace zelk::membership_commands {
namespace {

// These tests pin the joint smoke report, run through the dispatcher signed out and then signed
// in, and run directly with a tool lookup that finds nothing. The signed-out report must be equal
// under both command names, and its checks are compared as an ordered table of name and detail, so
// adding, renaming or moving a check means changing that table and the totals. The signed-in part
// then reads checks by position.
class JointSmoke : public MembershipFixture {};

TEST_F(JointSmoke, EveryCheckPassesOnTheBuiltInTables) {
  const Json report = ok("membership_joint_smoke");
  EXPECT_EQ(report, ok("joint_debug_smoke"));
  EXPECT_EQ(report["pass"], true);
  EXPECT_EQ(report["passed"], 9);
  EXPECT_EQ(report["failed"], 0);
  EXPECT_EQ(report["version"], "5.4.16");
  EXPECT_EQ(report["note"], "Joint smoke PASS — core official/tools/reviewer/search contracts OK");
  EXPECT_EQ(report["hand_test"].size(), 6u);
  std::vector<std::pair<std::string, std::string>> details;
  // Only names and details are collected here; whether each check passed is covered by the totals
  // of 9 and 0 above.
  for (const auto& c : report["checks"]) details.emplace_back(c["name"], c["detail"]);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"product_models", "8 models including auto + rev"},
      {"scheme_quality_roles", "scout=fast · subagent=morvek-2.1"},
      {"tool_ask_user", "zelk_ask_user in catalog"},
      {"solve_ladder_auto", "ladder starts Some(\"morvek-2.1\")"},
      {"reviewer_first_mutation", "seam=firstMutationBatch"},
      {"chat_route", "route=byok scheme=cloud_auto"},
      {"membership_session", "not signed in (optional for smoke)"},
      {"official_search_model", "morvek-2.1-search"},
      {"mesh_mesh003", "mesh_complete_task / mesh_fail_task available on host"},
  };
  EXPECT_EQ(details, expected);

  // Writing the two entries straight into the store is enough to change the route and session
  // details, with no sign-in command run first.
  store("morvek_membership_token", "tok");
  store("chat_route", "official");
  const Json signed_in = ok("joint_debug_smoke");
  EXPECT_EQ(signed_in["checks"][5]["detail"], "route=official scheme=cloud_auto");
  EXPECT_EQ(signed_in["checks"][6]["detail"], "signed_in");
}

TEST_F(JointSmoke, ACatalogueWithoutTheAskToolFails) {
  // The lookup says no to whatever tool it is asked about, yet exactly one check fails, so the
  // other eight do not depend on it.
  const Json report = run_joint_smoke(*state_, [](std::string_view) { return false; });
  EXPECT_EQ(report["pass"], false);
  EXPECT_EQ(report["failed"], 1);
  EXPECT_EQ(report["checks"][2]["detail"], "missing zelk_ask_user");
  EXPECT_EQ(report["note"], "Joint smoke FAIL — see checks[]");
}

}  // namespace
}  // namespace zelk::membership_commands
