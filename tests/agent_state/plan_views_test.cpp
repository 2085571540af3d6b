// Step updates and tool lists read from JSON items.
#include "agent_state/plan_views.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::agent_state {
namespace {

using conversation::StepStatus;
using nlohmann::json;

// Matching is exact in case and spacing, and an unknown text is not an error: it reads as pending.
// So "Done", " done" and the one-l "canceled" all leave a step pending.
TEST(PlanViews, StatusTextsAreExact) {
  const std::pair<const char*, StepStatus> cases[] = {
      {"done", StepStatus::completed},
      {"completed", StepStatus::completed},
      {"skipped", StepStatus::skipped},
      {"cancelled", StepStatus::cancelled},
      {"in_progress", StepStatus::in_progress},
      {"in-progress", StepStatus::in_progress},
      {"Done", StepStatus::pending},
      {"canceled", StepStatus::pending},
      {"", StepStatus::pending},
      {" done", StepStatus::pending},
  };
  for (const auto& [text, status] : cases) EXPECT_EQ(parse_step_status_text(text), status) << text;
}

// Both parsers read the same items and differ only over a status that is missing or not a text: a
// command's item is then refused, while an envelope's item counts as pending.
TEST(PlanViews, StepUpdatesOfCommandsAndOfEnvelopes) {
  struct Case {
    json item;
    std::optional<StepUpdate> command;
    std::optional<StepUpdate> envelope;
  };
  // A text id wins over step_id, and an id of another type gives way to it, so id 1 with step_id
  // "b" updates b. An empty status is still a text, so both parsers accept it as pending. An item
  // with no id, or one that is no object, gives nothing in either.
  const Case cases[] = {
      {{{"id", "a"}, {"step_id", "b"}, {"status", "done"}},
       StepUpdate{"a", StepStatus::completed},
       StepUpdate{"a", StepStatus::completed}},
      {{{"id", 1}, {"step_id", "b"}, {"status", "skipped"}},
       StepUpdate{"b", StepStatus::skipped},
       StepUpdate{"b", StepStatus::skipped}},
      {{{"id", "a"}}, std::nullopt, StepUpdate{"a", StepStatus::pending}},
      {{{"id", "a"}, {"status", 3}}, std::nullopt, StepUpdate{"a", StepStatus::pending}},
      {{{"id", "a"}, {"status", ""}},
       StepUpdate{"a", StepStatus::pending},
       StepUpdate{"a", StepStatus::pending}},
      {{{"status", "done"}}, std::nullopt, std::nullopt},
      {"a", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_step_update_item(c.item), c.command) << c.item;
    EXPECT_EQ(parse_envelope_step_update(c.item), c.envelope) << c.item;
  }
}

TEST(PlanViews, ToolCallIdsAndPlanLifecycleTools) {
  const std::vector<json> items = {{{"tool_call_id", "t1"}, {"id", "i1"}},
                                   {{"id", "i2"}},
                                   {{"tool_call_id", 5}, {"id", "i3"}},
                                   {{"tool_call_id", 5}},
                                   "loose",
                                   {{"id", "i2"}}};
  // tool_call_id is preferred, and one that is not a text gives way to id. The fourth item has no
  // usable id and the fifth is no object, so both are skipped. Order and repeats are kept: i2
  // appears twice.
  EXPECT_EQ(collect_tool_call_ids(items), (std::vector<std::string>{"t1", "i2", "i3", "i2"}));

  // The plan exit tool is matched by its beginning, so zelk_exit_plan_whatever passes.
  // zelk_inspect and zelk_update_goal must match whole, as the longer names below show.
  for (const char* yes : {"zelk_inspect", "zelk_update_goal", "zelk_enter_plan_mode",
                          "zelk_update_plan", "zelk_exit_plan_mode", "zelk_exit_plan_whatever"}) {
    EXPECT_TRUE(is_plan_lifecycle_tool(yes)) << yes;
  }
  for (const char* no : {"zelk_inspector", "zelk_update_goals", "zelk_read_file", ""}) {
    EXPECT_FALSE(is_plan_lifecycle_tool(no)) << no;
  }
  // The filter keeps repeats, so a caller that needs unique names has to remove them itself.
  EXPECT_EQ(filter_plan_lifecycle_tools({"zelk_glob", "zelk_inspect", "zelk_inspect"}),
            (std::vector<std::string>{"zelk_inspect", "zelk_inspect"}));
  EXPECT_TRUE(filter_plan_lifecycle_tools({}).empty());
  EXPECT_TRUE(filter_plan_lifecycle_tools({"zelk_glob"}).empty());
}

}  // namespace
}  // namespace zelk::agent_state
