// Mode, plan, scout digest and mission commands through the built program: the plan is
// mirrored to the workspace's plan file, refusals change nothing, and the digest is still
// there after a restart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/host_folders.h"
#include "support/host_restarts.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

using PlanCommandsE2E = HostRestartTest;

// One conversation, p1, walks the whole path from draft to ready to executing, so each block
// relies on the state the one before it left. The refusals sit between the steps and are checked
// against that same state.
TEST_F(PlanCommandsE2E, ModeAndPlanUpdatesReachTheConversationAndThePlanFile) {
  const fs::path project = fs::path(std::getenv("HOME")) / "project";
  fs::create_directories(project);
  const fs::path plan_file = project / ".zelk" / "plans" / "active-plan.md";
  start();
  const std::string ws =
      ok("workspace_create", {{"name", "p"}, {"projectPath", project.string()}})["handle"];
  ok("workspace_select", {{"handle", ws}});

  // No call made p1 beforehand, so setting the mode also creates the conversation. The mode goes
  // in as "Plan" and is read back as "plan".
  Json view = ok("agent_chat_set_mode", {{"conversation_id", "p1"}, {"mode", "Plan"}});
  EXPECT_EQ(view["mode"], "plan");
  EXPECT_EQ(view["session_memory"]["plan_status"], "draft");
  EXPECT_FALSE(fs::exists(plan_file));  // an empty plan has no file

  // Step a is defined as pending and moved on in the same request. It must read in_progress
  // afterwards, so the updates have to be applied on top of the new steps, not before them.
  view = ok("agent_chat_plan_update",
            {{"conversation_id", "p1"},
             {"plan", "Port the parser"},
             {"steps",
              Json::array({{{"id", "a"}, {"title", "Read the grammar"}, {"status", "pending"}},
                           {{"id", "b"}, {"title", "Write the parser"}, {"status", "pending"}}})},
             {"step_updates", Json::array({{{"id", "a"}, {"status", "in_progress"}}})}});
  EXPECT_EQ(view["session_memory"]["plan_steps"][0]["status"], "in_progress");
  ASSERT_TRUE(fs::exists(plan_file));
  // These bytes are the baseline for the refused update below, which must leave the file exactly
  // like this.
  const std::string drafted = read_file_bytes(plan_file);
  EXPECT_NE(drafted.find("Port the parser"), std::string::npos) << drafted;
  EXPECT_NE(drafted.find("Write the parser"), std::string::npos) << drafted;

  // Not Ready yet: refused with the status it found, and the plan is as it was.
  EXPECT_EQ(error("agent_chat_execute_plan", {{"id", "p1"}}),
            "execute requires Ready status, got Draft");
  // The valid change to step b comes before the unknown zz, next to a new goal and plan. An update
  // that applied its parts as it went would leave some of them behind, so the next four checks
  // look at each part: goal, plan, step b and the file.
  EXPECT_EQ(error("agent_chat_plan_update",
                  {{"id", "p1"},
                   {"goal", "Half-way goal"},
                   {"plan", "Half-way plan"},
                   {"step_updates", Json::array({{{"id", "b"}, {"status", "done"}},
                                                 {{"id", "zz"}, {"status", "done"}}})}}),
            "unknown plan step id: zz");
  view = ok("agent_chat_get", {{"id", "p1"}});
  EXPECT_EQ(view["session_memory"]["goal"], nullptr);
  EXPECT_EQ(view["session_memory"]["plan"], "Port the parser");
  EXPECT_EQ(view["session_memory"]["plan_steps"][1]["status"], "pending");
  EXPECT_EQ(read_file_bytes(plan_file), drafted);

  // Leaving plan mode turns the draft into a ready plan, the status that the execute call above
  // was refused for lacking.
  EXPECT_EQ(ok("agent_chat_plan_update",
               {{"id", "p1"}, {"action", "exit"}})["session_memory"]["plan_status"],
            "ready");
  // Executing changes three things together: the mode goes from plan to agent, the status to
  // executing, and the plan file is written again with the new status.
  view = ok("agent_chat_execute_plan", {{"id", "p1"}});
  EXPECT_EQ(view["mode"], "agent");
  EXPECT_EQ(view["session_memory"]["plan_status"], "executing");
  EXPECT_NE(read_file_bytes(plan_file).find("executing"), std::string::npos)
      << read_file_bytes(plan_file);

  EXPECT_EQ(ok("agent_chat_set_binding",
               {{"id", "p1"}, {"provider", "anthropic"}, {"model", "m1"}})["model"],
            "m1");
  // Unlike setting the mode, binding a model does not create a missing conversation.
  EXPECT_EQ(error("agent_chat_set_binding", {{"id", "nobody"}}), "Conversation not found: nobody");
  // From here the view comes from a new host process, so mode, provider and plan status must have
  // been saved.
  restart();
  view = ok("agent_chat_get", {{"id", "p1"}});
  EXPECT_EQ(view["mode"], "agent");
  EXPECT_EQ(view["provider"], "anthropic");
  EXPECT_EQ(view["session_memory"]["plan_status"], "executing");
  stop();
}

TEST_F(PlanCommandsE2E, ScoutDigestAndMissionGoalSurviveARestart) {
  Json digest;
  start();
  ok("agent_chat_set_mode", {{"id", "s1"}, {"mode", "chat"}});  // creates it
  // A new conversation answers with a digest whose goal is null, not with an error.
  EXPECT_EQ(ok("agent_scout_get", {{"id", "s1"}})["goal"], nullptr);
  ok("agent_scout_set",
     {{"id", "s1"}, {"digest", {{"goal", "Find the leak"}, {"risks", {"flaky CI"}}}}});
  // The text holds one link and one "- q:" line. The link becomes a source and the rest of the
  // line an open question.
  ok("agent_scout_absorb_text",
     {{"id", "s1"}, {"text", "[Spec](https://example.test/spec)\n- q: which allocator?"}});
  digest =
      ok("agent_scout_absorb_sources",
         {{"id", "s1"},
          {"json", R"({"sources":[{"url":"https://example.test/a","title":"A","snippet":"s"}]})"},
          {"note", "searched once"}});
  // One source is the Spec link from the text and the other is A from the JSON, so absorbing adds
  // to the digest and does not replace it.
  EXPECT_EQ(digest["sources"].size(), 2u);
  EXPECT_EQ(digest["open_questions"], Json::array({"which allocator?"}));
  EXPECT_EQ(digest["notes"], Json::array({"searched once"}));
  EXPECT_EQ(digest["source"], "web_search");

  // The mission goal also replaces the digest's own goal, "Find the leak", and done_when becomes a
  // verify hint.
  const Json view = ok("agent_mission_set_goal",
                       {{"id", "s1"}, {"goal", "Fix the leak"}, {"done_when", "asan clean"}});
  EXPECT_EQ(view["session_memory"]["goal"], "Fix the leak");
  // Taken after the goal was set, this copy is the final state that the restarted host must return
  // in full.
  digest = view["session_memory"]["scout_digest"];
  EXPECT_EQ(digest["goal"], "Fix the leak");
  EXPECT_EQ(digest["verify_hints"], Json::array({"asan clean"}));

  EXPECT_EQ(error("agent_mission_chip", {{"chip", "x"}}), "unknown chip: x");
  EXPECT_EQ(ok("agent_mission_chip", {{"chip", "verify"}, {"context", "the fix"}})["prompt"],
            "Verify completion against Mission goal / done-when for:\nthe fix\nReport pass/fail "
            "evidence.");
  EXPECT_EQ(error("agent_scout_get", {{"id", "nobody"}}), "Conversation not found: nobody");
  restart();
  EXPECT_EQ(ok("agent_scout_get", {{"conversationId", "s1"}}), digest);
  stop();
}

}  // namespace
}  // namespace zelk::testing
