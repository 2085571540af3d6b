// The tool picker's listing, and what the catalogue offers a model beside it.
#include <gtest/gtest.h>

#include <set>

#include "agent_fixture.h"
#include "agent_state/plan_views.h"
#include "tools/catalogue.h"
#include "tools/names.h"

namespace zelk::agent::testing {
namespace {

// Each row is checked by a round trip: its name is parsed to a tool, and that tool must give back
// the same name and description.
TEST_F(AgentWithoutStore, ToolsListsEveryCatalogueToolOnceWithItsDescriptionAndGrade) {
  const json rows = ok("agent_chat_tools", {{"ignored", 1}});
  // This check ends the test on failure because fixed positions up to rows[129] are read below,
  // and indexing a const JSON array past its end is undefined.
  ASSERT_EQ(rows.size(), 130u);
  std::set<std::string> names;
  int confirm = 0;
  for (const auto& row : rows) {
    const std::string name = row["name"];
    names.insert(name);
    const auto tool = tools::parse_tool_name(name);
    ASSERT_TRUE(tool) << name;
    EXPECT_EQ(tools::tool_name_as_str(*tool), name);
    EXPECT_EQ(row["description"], tools::tool_description(*tool)) << name;
    EXPECT_FALSE(row["description"].get<std::string>().empty()) << name;
    // The comparison adds 0 or 1, so this counts the Confirm rows. With two grades allowed, 47 of
    // the 130 are Confirm and the other 83 are Safe.
    confirm += row["grade"] == "Confirm";
    EXPECT_TRUE(row["grade"] == "Confirm" || row["grade"] == "Safe");
  }
  // The set drops repeats, so a name listed twice would leave 129 here even though there are 130
  // rows.
  EXPECT_EQ(names.size(), 130u);
  EXPECT_EQ(confirm, 47);
  EXPECT_EQ(rows[0]["name"], "zelk_read_file");
  EXPECT_EQ(rows[0]["grade"], "Safe");
  EXPECT_EQ(rows[1]["grade"], "Confirm");
  EXPECT_EQ(rows[53]["name"], "zelk_mesh_read_peer");  // listing order, not index order
  EXPECT_EQ(rows[129]["name"], "zelk_judge_eval");
}

TEST(ToolCatalogueBesideTheListing, PlanModeOffersFortyFourToolsAndFiveLifecycleTools) {
  const auto plan = tools::build_tool_catalog(true, conversation::ConversationMode::Plan);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->size(), 44u);
  std::vector<std::string> all;
  for (auto tool : tools::ALL_TOOLS) all.emplace_back(tools::tool_name_as_str(tool));
  std::vector<std::string> lifecycle = agent_state::filter_plan_lifecycle_tools(all);
  // Sorted because the expected list is alphabetical, which keeps the check independent of the
  // order of ALL_TOOLS.
  std::sort(lifecycle.begin(), lifecycle.end());
  EXPECT_EQ(lifecycle,
            (std::vector<std::string>{"zelk_enter_plan_mode", "zelk_exit_plan_mode", "zelk_inspect",
                                      "zelk_update_goal", "zelk_update_plan"}));
}

}  // namespace
}  // namespace zelk::agent::testing
