// Child agent turns run as jobs: the child's permissions and route, its request, its events
// and the job result, with real child turns against the loopback provider.
#include "turn/nested_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/workspace_ops.h"
#include "orchestration/role_access.h"
#include "turn/nested_job_result.h"
#include "turn/turn_fixture.h"

namespace zelk::turn::testing {
namespace {

using orchestration::ChildAccess;
using orchestration::ChildApproval;
using orchestration::ChildMode;
using orchestration::ChildPermissions;

// With this parent, any narrowing seen in a child comes from the child's role and not from the
// parent.
const ChildPermissions kOpenParent{ChildMode::Execute, ChildApproval::Auto, ChildAccess::Full};

// Lists the function names in an OpenAI-style request body, in order. A body without "tools" gives
// an empty list.
std::vector<std::string> tool_names(const json& body) {
  std::vector<std::string> names;
  for (const auto& tool : body.value("tools", json::array())) {
    names.push_back(tool["function"]["name"]);
  }
  return names;
}

bool offers(const json& body, const std::string& tool) {
  const auto names = tool_names(body);
  return std::find(names.begin(), names.end(), tool) != names.end();
}

class NestedJobTest : public TurnTest {
 protected:
  // The values fill PoolJob by position: job id, label, phase, subagent, conversation id, prompt,
  // run id. The conversation id is fixed, so tests that run several children overwrite it to give
  // each child a conversation of its own.
  PoolJob job(const std::string& subagent, const std::string& run_id = "run1") {
    return {"job1", "Check the parser", "verify", subagent, "sub-job1", "Check it", run_id};
  }
  // The route's base URL points at the loopback provider, so the child's model requests arrive
  // there and can be counted and inspected.
  NestedJobParent parent(ChildPermissions permissions = kOpenParent) {
    return {{"openai", "gpt-4o-mini", provider_.base_url()}, permissions};
  }
};

TEST_F(NestedJobTest, ChildTurnRunsToItsEndAndIsReportedAsAJob) {
  // The route carries a provider, a model and a base URL but no key. The child's key comes from
  // this environment, which the tests set before running a job.
  env_["OPENAI_API_KEY"] = "sk-env";
  // Replies are queued before the job runs, because the call returns only when the child has
  // ended.
  provider_.push(text_reply("All checks pass."));
  const json result = run_nested_agent_job(ctx_, job("verify"), parent(), std::nullopt);

  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["output"], "All checks pass.");
  // After a turn that succeeds the error key is present and null, not left out.
  EXPECT_EQ(result["error"], nullptr);
  EXPECT_EQ(result["stop_reason"], "completed");
  EXPECT_EQ(result["child_finished"], true);
  EXPECT_EQ(result["pending_approvals"], 0);
  EXPECT_EQ(result["tool_results_count"], 0);
  EXPECT_TRUE(result["extremity"].is_object());
  EXPECT_TRUE(result["duration_ms"].is_number_unsigned());
  EXPECT_EQ(result["job_id"], "job1");
  EXPECT_EQ(result["conversation_id"], "sub-job1");
  EXPECT_EQ(result["label"], "Check the parser");
  EXPECT_EQ(result["subagent"], "verify");

  // A job emits two events: one when it starts running and one when it ends.
  const auto jobs = events_->named("orchestration-job");
  ASSERT_EQ(jobs.size(), 2u);
  // The whole object is compared, so an extra or missing key in the start event fails as well as a
  // wrong value.
  EXPECT_EQ(jobs[0], (json{{"run_id", "run1"},
                           {"job_id", "job1"},
                           {"label", "Check the parser"},
                           {"subagent", "verify"},
                           {"conversation_id", "sub-job1"},
                           {"phase", "verify"},
                           {"state", "running"}}));
  EXPECT_EQ(jobs[1]["state"], "completed");
  // The end event repeats the duration held in the result, so the two cannot disagree.
  EXPECT_EQ(jobs[1]["duration_ms"], result["duration_ms"]);
  EXPECT_EQ(jobs[1]["error"], nullptr);

  // The child ran in its own conversation under the job's request id, through the parent's
  // route, with the extremity block and the prompt as its user message.
  const auto stream = events_->named("agent-chat-stream");
  ASSERT_FALSE(stream.empty());
  // The request id is "orch-", the run id, a hyphen and the job id: run1 and job1 give
  // orch-run1-job1.
  EXPECT_EQ(stream[0]["request_id"], "orch-run1-job1");
  EXPECT_EQ(stream[0]["conversation_id"], "sub-job1");
  ASSERT_EQ(provider_.request_count(), 1u);
  const json body = json::parse(provider_.requests()[0].body);
  EXPECT_EQ(body["model"], "gpt-4o-mini");
  EXPECT_EQ(body["messages"].back()["content"], "Check it");
  // The verify role may write files, in contrast to the planning roles tested below.
  EXPECT_TRUE(offers(body, "zelk_write_file"));
  // The child's conversation is stored under the job's conversation id, like that of an ordinary
  // turn.
  auto saved = stored("sub-job1");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->messages.back().content, "All checks pass.");
}

TEST_F(NestedJobTest, TheCallersStopCancelsTheChildTurn) {
  env_["OPENAI_API_KEY"] = "sk-env";
  zelk::testing::ProviderScript slow =
      zelk::testing::ProviderScript::sse({chunk({{"content", "x"}})});
  // The provider takes the request but sends nothing back, which keeps the child waiting in the
  // middle of its turn until the stop arrives.
  slow.hold_before_headers = true;
  provider_.push(slow);
  runtime::CancellationToken stop;
  json result;
  // The job blocks its caller, so it runs on a second thread while this one fires the stop. The
  // result is read only after the join, so the two threads never touch it at once.
  std::thread child(
      [&] { result = run_nested_agent_job(ctx_, job("verify"), parent(), std::nullopt, stop); });
  // Waiting for the request to reach the provider proves that the turn is under way. Without it
  // the stop could fire before the child starts, which is the separate case further down.
  ASSERT_TRUE(provider_.wait_for_hold());
  stop.cancel();
  // The join comes before the release, so the child has to end through the stop alone. A child
  // that waited for the provider would hang here.
  child.join();
  provider_.release();
  EXPECT_EQ(result["success"], false);
  // The ended child takes its cancel handle out of the shared state, so no entry is left under its
  // conversation id.
  EXPECT_FALSE(ctx_.state->cancel_handles.lock()->contains("sub-job1"));

  // A stop fired before the child starts ends it before any model request.
  const std::size_t before = provider_.request_count();
  auto j = job("verify");
  j.conversation_id = "sub-early";
  // The token stays cancelled once fired, so reusing it gives a child that is stopped from the
  // outset.
  EXPECT_EQ(run_nested_agent_job(ctx_, j, parent(), std::nullopt, stop)["success"], false);
  EXPECT_EQ(provider_.request_count(), before);
}

TEST_F(NestedJobTest, PlanningRolesGetPlanModeTools) {
  env_["OPENAI_API_KEY"] = "sk-env";
  // "Scout" is capitalised to show that role names match whatever their case.
  for (const char* role : {"plan", "Scout", "explore"}) {
    const std::size_t before = provider_.request_count();
    provider_.push(text_reply("plan ready"));
    auto j = job(role);
    j.conversation_id = std::string("sub-") + role;
    EXPECT_EQ(run_nested_agent_job(ctx_, j, parent(), std::nullopt)["success"], true) << role;
    ASSERT_EQ(provider_.request_count(), before + 1) << role;
    const json body = json::parse(provider_.requests().back().body);
    // Reading stays on offer while writing does not, so the missing write tool is not just an
    // empty tool list.
    EXPECT_TRUE(offers(body, "zelk_read_file")) << role;
    EXPECT_FALSE(offers(body, "zelk_write_file")) << role;
  }
}

TEST_F(NestedJobTest, ChildNeverGetsMorePermissionThanItsParentOrRole) {
  struct Case {
    const char* subagent;
    ChildPermissions parent;
    ChildPermissions child;
  };
  const ChildPermissions chat_confirm{ChildMode::Chat, ChildApproval::Confirm,
                                      ChildAccess::Workspace};
  // Each part of the permissions is limited separately, by the role and by the parent. Under the
  // open parent, verify drops from Execute to Agent and from Full to Workspace but keeps Auto.
  // Under the Chat parent it stays at Chat and Confirm, although the role would allow more. The
  // unknown role "custom" confirms its calls even when its parent is automatic.
  const Case cases[] = {
      {"verify", kOpenParent, {ChildMode::Agent, ChildApproval::Auto, ChildAccess::Workspace}},
      {"VERIFY", chat_confirm, chat_confirm},
      {"general", kOpenParent, {ChildMode::Agent, ChildApproval::Confirm, ChildAccess::Workspace}},
      {"scout", kOpenParent, {ChildMode::Plan, ChildApproval::Confirm, ChildAccess::Workspace}},
      {"custom",
       {ChildMode::Plan, ChildApproval::Auto, ChildAccess::Workspace},
       {ChildMode::Plan, ChildApproval::Confirm, ChildAccess::Workspace}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(child_permissions(c.subagent, c.parent), c.child) << c.subagent;
  }
}

TEST_F(NestedJobTest, ChildInheritsTheParentConversationsRoute) {
  // There is no route to inherit until the parent conversation has run a turn.
  EXPECT_FALSE(inherited_route(*ctx_.state, "parent"));
  env_["OPENAI_API_KEY"] = "sk-env";
  provider_.push(text_reply("parent answer"));
  json args = base_args();
  args["conversation_id"] = "parent";
  args["model"] = "gpt-4.1";
  // Running the parent's turn leaves its route in the shared state, where the lookup below finds
  // it by conversation id. The model is set in the arguments, so the route must reflect this
  // turn's choice.
  ASSERT_TRUE(run_turn(args));
  auto route = inherited_route(*ctx_.state, "parent");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->provider, "openai");
  EXPECT_EQ(route->model, "gpt-4.1");
  EXPECT_EQ(route->base_url, provider_.base_url());

  provider_.push(text_reply("child answer"));
  // The empty run id marks a job that belongs to no run. The inherited route is passed on as it
  // was found.
  const json result =
      run_nested_agent_job(ctx_, job("general", ""), {*route, kOpenParent}, std::nullopt);
  EXPECT_EQ(result["success"], true);
  ASSERT_EQ(provider_.request_count(), 2u);
  // Request 0 was the parent's own turn; the child's is request 1.
  const auto request = provider_.requests()[1];
  EXPECT_EQ(json::parse(request.body)["model"], "gpt-4.1");
  // The route brings no key along, so the child resolves it from the environment for its provider.
  EXPECT_EQ(request.headers.at("authorization"), "Bearer sk-env");
  // An ad-hoc job has nothing between the two hyphens of its request id.
  EXPECT_EQ(events_->named("agent-chat-stream").back()["request_id"], "orch--job1");
}

TEST_F(NestedJobTest, OfficialRouteChoosesTheRolesModelForOpenAiOnly) {
  put_secret("chat_route", "official");
  env_["OPENAI_API_KEY"] = "sk-env";
  env_["ANTHROPIC_API_KEY"] = "sk-ant";
  struct Case {
    const char* provider;
    std::optional<std::string> model;
    std::optional<std::string> sent_model;
  };
  // With the official route on, an OpenAI child gets the scout role's model whether its own route
  // names one or not: both nothing and gpt-4o lead to morvek-2.1-fast. An Anthropic child keeps
  // claude-x.
  const Case cases[] = {
      {"OpenAI", std::nullopt, "morvek-2.1-fast"},
      {"OpenAI", "gpt-4o", "morvek-2.1-fast"},
      {"anthropic", "claude-x", "claude-x"},
  };
  int n = 0;
  for (const auto& c : cases) {
    provider_.push(text_reply("ok"));
    auto j = job("scout");
    // A new conversation per case keeps one case's messages and stored state out of the next.
    j.conversation_id = "sub-" + std::to_string(n++);
    const std::size_t before = provider_.request_count();
    run_nested_agent_job(ctx_, j, {{c.provider, c.model, provider_.base_url()}, kOpenParent},
                         std::nullopt);
    // The count is checked first, so that the last recorded request is known to belong to this
    // case.
    ASSERT_EQ(provider_.request_count(), before + 1) << c.provider;
    EXPECT_EQ(json::parse(provider_.requests().back().body)["model"], *c.sent_model) << c.provider;
  }
}

// The scheme chosen in this process wins over the stored one; a blank choice falls back to it.
TEST_F(NestedJobTest, OfficialRouteTakesTheSchemeSelectedInMemoryFirst) {
  put_secret("chat_route", "official");
  // The stored scheme stays the same for both cases; only the one held in memory changes.
  put_secret("morvek_selected_scheme_id", "cloud_economy");
  env_["OPENAI_API_KEY"] = "sk-env";
  const struct {
    std::string held;
    std::string plan_model;
  } cases[] = {{"cloud_quality", "morvek-2.1-pro"}, {"  ", "morvek-2.1"}};
  int n = 0;
  for (const auto& c : cases) {
    // The choice has to be set before the job runs, since the model is picked while the child's
    // request is prepared.
    ctx_.state->membership.set_selected_scheme_text(c.held);
    provider_.push(text_reply("ok"));
    auto j = job("planner");
    j.conversation_id = "scheme-" + std::to_string(n++);
    run_nested_agent_job(ctx_, j, parent(), std::nullopt);
    EXPECT_EQ(json::parse(provider_.requests().back().body)["model"], c.plan_model) << c.held;
  }
}

TEST_F(NestedJobTest, WorkspaceRootMustLieInsideTheOpenRoots) {
  env_["OPENAI_API_KEY"] = "sk-env";
  const auto project = folder_.path() / "project";
  std::filesystem::create_directories(project / "sub");
  // The outside folder really exists, so it is refused for where it lies and not for being absent.
  std::filesystem::create_directories(folder_.path() / "elsewhere");
  auto created = core::create_workspace(*ctx_.core, "w", project.string());
  ASSERT_TRUE(created) << created.error();
  // The refresh follows the creation so that the project counts among the open roots when the
  // job's folder is checked.
  ctx_.core->refresh_workspace_roots();

  const json refused =
      run_nested_agent_job(ctx_, job("general"), parent(), (folder_.path() / "elsewhere").string());
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["output"], "");
  // Only the start is compared, because further text follows it.
  EXPECT_TRUE(
      refused["error"].get<std::string>().starts_with("path denied (not under workspace roots): "));
  // These keys describe a turn. The refusal comes before any turn runs, so they are left out and
  // not set to null.
  EXPECT_FALSE(refused.contains("stop_reason"));
  EXPECT_FALSE(refused.contains("child_finished"));
  EXPECT_EQ(provider_.request_count(), 0u);
  auto jobs = events_->named("orchestration-job");
  // A refused job still sends its start and end events, so a listener that saw it running also
  // sees it fail.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1]["state"], "failed");
  EXPECT_EQ(jobs[1]["error"], refused["error"]);
  // The refused folder was not admitted on the way.
  EXPECT_FALSE(ctx_.core->services().path_policy().resolve_allowed_path(
      (folder_.path() / "elsewhere").string(), services::PathCheckMode::Strict));

  provider_.push(text_reply("inside"));
  // A folder below an open root is accepted; it need not be the root itself.
  const json accepted =
      run_nested_agent_job(ctx_, job("general"), parent(), (project / "sub").string());
  EXPECT_EQ(accepted["success"], true) << accepted.dump();
  auto saved = stored("sub-job1");
  ASSERT_TRUE(saved);
  ASSERT_TRUE(saved->workspace_id);
  // The child's conversation is tied to the job's own folder, not to the enclosing project.
  // Comparing with the canonical path keeps the test right where the temporary folder is reached
  // through a symbolic link.
  EXPECT_EQ(std::filesystem::path(*saved->workspace_id),
            std::filesystem::canonical(project / "sub"));
}

// A child asks to write a file in the workspace: one whose policy is automatic writes it and
// finishes; one that must ask leaves the call open and the job reports it incomplete.
TEST_F(NestedJobTest, ChildApprovesItsOwnCallsOnlyUnderAnAutomaticPolicy) {
  env_["OPENAI_API_KEY"] = "sk-env";
  const auto project = folder_.path() / "project";
  std::filesystem::create_directories(project);
  ASSERT_TRUE(core::create_workspace(*ctx_.core, "w", project.string()));
  ctx_.core->refresh_workspace_roots();
  // The scripted model asks for a write to a relative path, which lands in the workspace root
  // given to the job.
  auto write_call = [](const std::string& file) {
    return calls_reply({{"call-1", "zelk_write_file", {{"path", file}, {"content", "checked"}}}});
  };
  const std::string approvals_note =
      "\n\n[orch] 1 tool approval(s) still open after auto_handle \u2014 job incomplete";
  struct Case {
    const char* subagent;
    ChildPermissions parent;
    // Tells whether the file is expected on disk. It also stands for the job's success, since a
    // child with an open approval fails.
    bool written;
  };
  const Case cases[] = {
      {"verify", kOpenParent, true},
      {"general", kOpenParent, false},
      // A verifier under a parent that confirms its calls confirms them too.
      {"verify", {ChildMode::Agent, ChildApproval::Confirm, ChildAccess::Workspace}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case writes its own file, so a file left by an earlier case cannot pass for this one's.
    const std::string file = "out" + std::to_string(n) + ".txt";
    provider_.push(write_call(file));
    // A paused child asks no more.
    if (c.written) provider_.push(text_reply("Wrote it."));
    auto j = job(c.subagent);
    j.conversation_id = "sub-" + std::to_string(n++);
    const json result = run_nested_agent_job(ctx_, j, parent(c.parent), project.string());
    EXPECT_EQ(std::filesystem::exists(project / file), c.written) << c.subagent;
    EXPECT_EQ(result["success"], c.written) << result.dump();
    if (c.written) {
      EXPECT_EQ(result["output"], "Wrote it.");
      EXPECT_EQ(result["tool_results_count"], 1);
      EXPECT_EQ(result["pending_approvals"], 0);
    } else {
      EXPECT_EQ(result["pending_approvals"], 1);
      // Only the ending is compared: the note is added after whatever output the child already
      // had.
      EXPECT_TRUE(result["output"].get<std::string>().ends_with(approvals_note))
          << result["output"];
    }
    EXPECT_EQ(events_->named("orchestration-job").back()["state"],
              c.written ? "completed" : "failed");
  }
}

// Feeds finished turns straight to the function that builds the job result, with no provider and
// no running child, so that odd combinations can be spelled out by hand.
TEST(NestedJobResult, CondensesTheChildTurn) {
  const PoolJob j{"j", "L", "p", "verify", "c", "prompt", "r"};
  const std::string approvals_note =
      "\n\n[orch] 1 tool approval(s) still open after auto_handle \u2014 job incomplete";
  const std::string blocked_note =
      "\n\n[orch] child stopped with stop_reason=blocked \u2014 job incomplete";
  struct Case {
    const char* name;
    json turn;
    bool success;
    std::string output;
    bool finished;
  };
  // In these cases success takes a finished turn, no error, no open approval, no cancellation and
  // something to show, either a reply or a tool result. The stop reasons end_turn, tool_use and
  // manual count as finished; blocked and a missing one do not. An error suppresses the note about
  // the stop reason, and when both notes apply the approvals note comes first. A reply that is not
  // text, such as 5, counts as empty.
  const Case cases[] = {
      {"reply", {{"stop_reason", "end_turn"}, {"reply", "hi"}}, true, "hi", true},
      {"tool results only",
       {{"stop_reason", "tool_use"}, {"tool_results", json::array({1})}},
       true,
       "",
       true},
      {"nothing at all", {{"stop_reason", "end_turn"}, {"reply", ""}}, false, "", true},
      {"open approval",
       {{"stop_reason", "end_turn"}, {"reply", "x"}, {"pending_approvals", json::array({1})}},
       false,
       "x" + approvals_note,
       true},
      {"blocked", {{"stop_reason", "blocked"}, {"reply", "x"}}, false, "x" + blocked_note, false},
      {"blocked with error",
       {{"stop_reason", "blocked"}, {"reply", "x"}, {"error", "boom"}},
       false,
       "x",
       false},
      {"both notes",
       {{"stop_reason", "blocked"}, {"pending_approvals", json::array({1})}},
       false,
       approvals_note + blocked_note,
       false},
      {"cancelled",
       {{"stop_reason", "manual"}, {"reply", "x"}, {"cancelled", true}},
       false,
       "x",
       true},
      {"no stop reason",
       {{"reply", 5}},
       false,
       "\n\n[orch] child stopped with stop_reason= "
       "\u2014 job incomplete",
       false},
  };
  for (const auto& c : cases) {
    // The duration is measured by the caller and passed in, so 7 must come out unchanged.
    const json r = nested_job_result(j, protocol::Answer(c.turn), 7);
    EXPECT_EQ(r["success"], c.success) << c.name;
    EXPECT_EQ(r["output"], c.output) << c.name;
    EXPECT_EQ(r["child_finished"], c.finished) << c.name;
    EXPECT_EQ(r["duration_ms"], 7) << c.name;
    // The end event's state follows from the success flag alone: a cancelled child is reported as
    // failed too.
    EXPECT_EQ(job_end_payload(j, r)["state"], c.success ? "completed" : "failed") << c.name;
  }
  // When the turn itself could not run, the result carries the error text and leaves out the keys
  // that describe a turn. Comparing whole objects proves that they are absent.
  const json failed = nested_job_result(j, std::unexpected(protocol::Error("no route")), 3);
  EXPECT_EQ(failed, (json{{"job_id", "j"},
                          {"conversation_id", "c"},
                          {"label", "L"},
                          {"subagent", "verify"},
                          {"success", false},
                          {"output", ""},
                          {"duration_ms", 3},
                          {"error", "no route"}}));
}

// What stops a child short is the job's error: a model error the turn could not explain, and
// a question to the user, which nobody answers inside a job. The question is dropped with the
// job, so a later answer resumes nothing.
TEST_F(NestedJobTest, AChildStoppedShortNamesWhyAndLeavesNothingToResume) {
  env_["OPENAI_API_KEY"] = "sk-env";
  for (int i = 0; i < 4; ++i) {  // the first request and its retries
    provider_.push(
        zelk::testing::ProviderScript::reply(500, R"({"error":{"message":"upstream fell over"}})"));
  }
  auto broken = job("verify");
  broken.conversation_id = "sub-broken";
  const json failed = run_nested_agent_job(ctx_, broken, parent(), std::nullopt);
  EXPECT_EQ(failed["success"], false);
  ASSERT_TRUE(failed["error"].is_string()) << failed.dump();
  // The turn's own explanation may be worded freely, but it must still name the HTTP status.
  EXPECT_NE(failed["error"].get<std::string>().find("500"), std::string::npos) << failed.dump();
  EXPECT_EQ(events_->named("orchestration-job").back()["error"], failed["error"]);

  provider_.push(calls_reply({{"ask-1", "zelk_ask_user", {{"prompt", "Which branch?"}}}}));
  auto asking = job("verify");
  asking.conversation_id = "sub-asking";
  // Counted after the broken child's retries, so the difference below belongs to the asking child
  // alone.
  const std::size_t requests = provider_.request_count();
  const json asked = run_nested_agent_job(ctx_, asking, parent(), std::nullopt);
  EXPECT_EQ(asked["success"], false);
  EXPECT_EQ(asked["error"],
            "the child stopped to ask the user a question, which a job cannot wait for");
  // The child makes one request and stops at the question, without going back to the model for an
  // answer.
  EXPECT_EQ(provider_.request_count(), requests + 1);
  // A question leaves two traces in the shared state, the pending question and the paused tool
  // loop. Both must go, or a later message in this conversation could revive a job already
  // reported as failed.
  EXPECT_FALSE(ctx_.state->pending_questions.lock()->contains("sub-asking"));
  EXPECT_FALSE(ctx_.state->paused_tool_loops.lock()->contains("sub-asking"));
}

}  // namespace
}  // namespace zelk::turn::testing
