#include "conversation/session_memory.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "support/json_fixture.h"

namespace zelk::conversation {
namespace {

using Json = nlohmann::json;

struct Case {
  std::string input;
  std::string expected;
};

TEST(SessionMemoryRecord, ReadsOrFailsWithTheExactError) {
  const Case cases[] = {
      {"{}", "read"},
      {R"({"plan_status":{"ready":null}})", "read"},
      {R"({"plan_status":{"ready":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"plan_status":"Ready"})",
       "unknown variant `Ready`, expected one of `none`, `draft`, `ready`, `executing`, "
       "`completed`, `cancelled`"},
      {R"({"plan_steps":[{"id":"s","title":"t","status":"skipped"}]})", "read"},
      {R"({"plan_steps":[{"id":"s","title":"t","status":"skip"}]})",
       "unknown variant `skip`, expected one of `pending`, `in_progress`, `completed`, "
       "`skipped`, `cancelled`"},
      {R"({"plan_steps":[{"id":"s","status":"pending"}]})", "missing field `title`"},
      {R"({"plan_steps":[["s","t","pending"]]})", "read"},
      {R"({"plan_steps":[["s","t"]]})",
       "invalid length 2, expected struct PlanStep with 4 elements"},
      {R"({"plan_steps":null})", "invalid type: null, expected a sequence"},
      {R"({"goal_revision":4294967295})", "read"},
      {R"({"goal_revision":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"goal_revision":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"plan_sync_to_cli":null})", "invalid type: null, expected a boolean"},
      {R"({"goal_status_message":null})", "invalid type: null, expected a string"},
      {R"({"peer_plans":null})", "invalid type: null, expected a sequence"},
      {R"({"peer_plans":[{"id":"p","role":"r","kind":"k","status":"Ready","step_count":-1,)"
       R"("completed_steps":0,"imported_at":"a","last_sync_at":""}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"peer_plans":[{"id":"p","role":"r","kind":"k","status":"Ready","step_count":1,)"
       R"("completed_steps":0,"last_sync_at":""}]})",
       "missing field `imported_at`"},
      {R"({"peer_plans":[["p","r","k","Ready",1,0,"s"]]})",
       "invalid length 8, expected struct PeerPlanSlot with 10 elements"},
      {R"({"scout_digest":{"paths":[{"reason":"x"}]}})", "missing field `path`"},
      {R"({"client_ir":{"files":null}})", "invalid type: null, expected a sequence"},
      {R"({"client_ir":{"need_tools":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"notes":"unknown keys are skipped"})", "read"},
      {"[null,\"none\",[],null,null,0,{},null,null,{},\"off\",false,[],null,\"\",\"\",\"\",null,1]",
       "invalid length 19, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zelk::testing::read_outcome(session_memory_from_value, c.input), c.expected)
        << c.input;
  }
}

TEST(SessionMemoryRecord, EmptyObjectTakesTheReadingDefaultsAndWritesAllKeys) {
  auto memory = session_memory_from_value(zelk::testing::parse_json("{}"));
  ASSERT_TRUE(memory) << memory.error();
  SessionMemory expected;
  expected.plan_sync_to_cli = true;  // the one reading default unlike a new conversation's
  EXPECT_EQ(*memory, expected);
  const Json written = write_session_memory(*memory);
  EXPECT_EQ(written.size(), 18u);
  EXPECT_TRUE(written.at("plan").is_null());
  EXPECT_TRUE(written.at("goal_completed").is_null());
  EXPECT_EQ(written.at("plan_sync_to_cli"), true);
  EXPECT_EQ(written.at("plan_status"), "none");
  EXPECT_EQ(written.at("plan_sync_policy"), "milestones");
  EXPECT_EQ(written.at("client_ir"),
            zelk::testing::parse_json(R"({"constraints":[],"files":[],"force_read_first":false,)"
                  R"("goal":"","is_repair":false,"need_tools":false,)"
                  R"("steps":[],"tool_hints":[]})"));
}

TEST(SessionMemoryRecord, ArrayStoppingAfterElevenFieldsKeepsSyncOn) {
  auto memory = session_memory_from_value(
      zelk::testing::parse_json(R"(["p","draft",[],"g","goal-1",1,{},null,null,{},"always"])"));
  ASSERT_TRUE(memory) << memory.error();
  EXPECT_EQ(memory->plan_status, PlanStatus::draft);
  EXPECT_EQ(memory->plan_sync_policy, PlanSyncPolicy::always);
  EXPECT_TRUE(memory->plan_sync_to_cli);
}

TEST(SessionMemoryRecord, GoalCompletedKeepsThreeStates) {
  for (auto [input, expected] : {std::pair{"null", Json(nullptr)}, std::pair{"false", Json(false)},
                                 std::pair{"true", Json(true)}}) {
    auto memory =
        session_memory_from_value(zelk::testing::parse_json(std::string(R"({"goal_completed":)") + input + "}"));
    ASSERT_TRUE(memory) << memory.error();
    EXPECT_EQ(write_session_memory(*memory).at("goal_completed"), expected) << input;
  }
}

TEST(PlanRecords, StepAndSlotDefaultsAreWrittenBack) {
  auto step = plan_step_from_value(zelk::testing::parse_json(R"({"id":"s1","title":"Lire","status":"pending"})"));
  ASSERT_TRUE(step) << step.error();
  EXPECT_EQ(write_plan_step(*step),
            zelk::testing::parse_json(R"({"detail":null,"id":"s1","status":"pending","title":"Lire"})"));
  auto slot = peer_plan_slot_from_value(
      zelk::testing::parse_json(R"({"id":"p","role":"r","kind":"k","status":"Ready","step_count":2,)"
            R"("completed_steps":5,"imported_at":"a","last_sync_at":""})"));
  ASSERT_TRUE(slot) << slot.error();
  EXPECT_EQ(slot->summary, "");
  EXPECT_EQ(slot->source, "");
  EXPECT_EQ(peer_plan_slot_from_value(write_peer_plan_slot(*slot)).value(), *slot);
}

TEST(PlanRecords, ListReadersStopAtTheFirstBadElement) {
  auto steps = read_plan_step_list(zelk::testing::parse_json(
      R"([{"id":"a","title":"t","status":"pending"},{"id":"b","title":"t","status":"done"}])"));
  ASSERT_FALSE(steps);
  EXPECT_EQ(steps.error().rfind("unknown variant `done`", 0), 0u) << steps.error();
}

}  // namespace
}  // namespace zelk::conversation
