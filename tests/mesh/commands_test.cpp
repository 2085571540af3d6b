// The mesh command surface and task completion: argument checks, the task tracker's moves,
// the evidence check and the guard in front of a completion, and the refusals as results.
#include "mesh/commands.h"

#include <gtest/gtest.h>

#include <thread>

#include "mesh/evidence_check.h"
#include "support/json_fixture.h"

namespace zelk::mesh {
namespace {

using nlohmann::json;
using testing::parse_json;

// GoogleTest builds a new fixture object for each test, so every test starts on its own mesh. The
// helpers send requests through handle_mesh_request as JSON text, and the tests then look into
// state_ for effects that the answer does not show.
class MeshCommands : public ::testing::Test {
 protected:
  // The outcome has two layers: the outer one is empty for an unknown command, the inner one holds
  // either the answer or an argument error. Success here means only that the request was
  // understood. A blocked completion also comes back this way, with its own "ok" field set to
  // false.
  json ok(std::string_view cmd, std::string_view args = "{}") {
    auto outcome = handle_mesh_request(*state_, cmd, parse_json(args));
    EXPECT_TRUE(outcome) << cmd;
    // EXPECT_TRUE does not stop the function, so this return keeps the next line from
    // dereferencing an empty outcome.
    if (!outcome) return json();
    EXPECT_TRUE(*outcome) << cmd << " " << args << " -> " << outcome->error();
    return *outcome ? **outcome : json();
  }
  // Wants a known command that was refused. In any other case it returns an empty string, which
  // matches none of the expected messages, so the caller's comparison fails as well.
  std::string error(std::string_view cmd, std::string_view args) {
    auto outcome = handle_mesh_request(*state_, cmd, parse_json(args));
    EXPECT_TRUE(outcome && !*outcome) << cmd << " " << args;
    return outcome && !*outcome ? outcome->error() : "";
  }
  std::string dispatch(std::string_view payload) {
    return ok("mesh_dispatch_task",
              json{{"target", "builder"}, {"payload", payload}}.dump())["task_id"];
  }
  // at() throws for an id without a record, where operator[] on a map would create one and hide
  // the mistake.
  const MeshTaskRecord& record(const std::string& id) { return state_->tasks.at(id); }

  std::shared_ptr<MeshHostState> state_ = init_local_mesh();
};

TEST_F(MeshCommands, RefusesBadArgumentsWithoutChangingTheMesh) {
  struct Case {
    std::string cmd;
    std::string args;
    std::string error;
  };
  // A value of the wrong type, such as target 3 or taskId 7, is refused like a missing one. A
  // payload of blanks gets past the argument check and is refused by the dispatch step, hence the
  // other wording. The reason " x " is measured after trimming: 1 character is left, below the
  // minimum of 2.
  const std::vector<Case> cases = {
      {"mesh_dispatch_task", R"({"payload": "p"})", "target required"},
      {"mesh_dispatch_task", R"({"target": 3, "payload": "p"})", "target required"},
      {"mesh_dispatch_task", R"({"target": "builder"})", "payload required"},
      {"mesh_dispatch_task", R"({"target": "builder", "payload": "  "})",
       "Dispatch error: task payload cannot be empty"},
      {"mesh_fail_task", R"({"reason": "broken"})", "task_id required"},
      {"mesh_fail_task", R"({"task_id": "t", "reason": " x "})", "reason required (\u22652 chars)"},
      {"mesh_complete_task", R"({"taskId": 7, "result": "done"})", "task_id required"},
      {"mesh_loop_start", R"({"goal": "  "})", "Loop coordination error: goal cannot be empty"},
      {"mesh_loop_tick", "{}", "Loop coordination error: loop is not active"},
  };
  // The status is taken before and after all the refusals and compared as whole JSON, so a change
  // in any field it reports fails the test.
  const json before = ok("mesh_status");
  for (const auto& c : cases) EXPECT_EQ(error(c.cmd, c.args), c.error) << c.cmd << " " << c.args;
  EXPECT_EQ(ok("mesh_status"), before);
  // The one post is the one init_local_mesh writes, so no refusal left a message on the board.
  EXPECT_EQ(state_->board.posts.size(), 1u);
  // Command names match by exact case. An unknown name gives an empty outer outcome, not an error
  // text, so a caller can tell it from a refused mesh command.
  EXPECT_FALSE(handle_mesh_request(*state_, "Mesh_status", json::object()));
  EXPECT_FALSE(handle_mesh_request(*state_, "mesh_nope", json::object()));
}

TEST_F(MeshCommands, FailsTasksAndRefusesToFailACompletedOne) {
  // Failing an id that was never dispatched creates its record, with "unknown" as target and
  // "failed" as the default reason. The id may also come under the key "id".
  const json failed = ok("mesh_fail_task", R"({"id": "never", "evidence": null})");
  EXPECT_EQ(failed["reason"], "failed");
  EXPECT_TRUE(failed["evidence"].is_null());
  EXPECT_EQ(record("never").target, "unknown");
  EXPECT_EQ(record("never").status, "failed");
  // An explicit null counts as evidence given: the optional holds a JSON null and is not empty.
  // That is why the listing below reports has_evidence as true for this task.
  EXPECT_TRUE(record("never").evidence.has_value());

  const std::string done = dispatch("describe the module");
  ok("mesh_complete_task", json{{"task_id", done}, {"result", "described"}}.dump());
  // Here force is the string "true", not a boolean, and so does not override the completed status.
  const json refused = ok("mesh_fail_task", json{{"task_id", done}, {"force", "true"}}.dump());
  EXPECT_EQ(refused,
            (json{{"blocked", true},
                  {"failed", false},
                  {"note", "Task already completed \u2014 force=true to override to failed"},
                  {"ok", false},
                  {"task_id", done}}));
  EXPECT_EQ(record(done).status, "completed");
  // With a real boolean the override works. The reason may come as "message" and is kept with its
  // blanks, so the board post below has three spaces after the dash: one from the template and two
  // from the reason.
  EXPECT_EQ(ok("mesh_fail_task",
               json{{"task_id", done}, {"force", true}, {"message", "  no  "}}.dump())["reason"],
            "  no  ");
  EXPECT_EQ(record(done).status, "failed");
  EXPECT_EQ(state_->board.posts.back().content, "Task " + done + " FAILED \u2014   no  ");

  // Newest change first.
  const json listed = ok("mesh_list_tasks");
  EXPECT_EQ(listed["count"], 2);
  EXPECT_EQ(listed["tasks"][0]["id"], done);
  EXPECT_EQ(listed["tasks"][1]["has_evidence"], true);
}

TEST_F(MeshCommands, ChecksEvidenceBeforeCompleting) {
  struct Case {
    std::string args;
    bool ok;
    std::uint32_t score;
    std::vector<std::string> reasons;
  };
  const std::string mutating =
      "mutating payload without verify evidence (terminal/test/browser/git or evidence object)";
  // The scores add up from parts: an accepted result text gives 1, accepted evidence 1 more, and a
  // terminal run 2 more. So "ok" with one run scores 0+1+2=3 yet fails on its length, and "done"
  // with three runs scores 4 yet fails on failed_tools: a score does not decide acceptance. Two é
  // pass the minimum of 3 because they take 4 bytes in UTF-8. The count "1" given as a string adds
  // nothing, which leaves 2.
  const std::vector<Case> cases = {
      {R"({"result": "ok", "evidence": {"terminal_runs": 1}})",
       false,
       3,
       {"result text too short (need \u22653 chars)"}},
      {R"({"result": "  done  "})", true, 1, {}},
      {R"({"result": "\u00e9\u00e9"})", true, 1, {}},
      {R"({"result": "done", "payload": "Fix it"})", false, 1, {mutating}},
      {R"({"result": "done", "payload": "Fix it", "evidence": "ran the suite"})", true, 2, {}},
      {R"({"result": "done", "payload": "Fix it", "evidence": "short"})",
       false,
       1,
       {"evidence present but empty/unstructured"}},
      {R"({"result": "done", "payload": "a prefix", "evidence": {}})", true, 2, {}},
      {R"({"result": "done", "evidence": {"failed_tools": 2, "terminal_runs": 3}})",
       false,
       4,
       {"failed_tools=2 \u2014 cannot trust completion"}},
      {R"({"result": "done", "evidence": {"tool_count": 4, "test_like_terminal": 1}})",
       true,
       5,
       {}},
      {R"({"result": "done", "evidence": {"terminal_runs": "1", "file_mutations": 1}})",
       true,
       2,
       {}},
      {R"({"result": "", "evidence": null})",
       false,
       0,
       {"result text too short (need \u22653 chars)", "evidence present but empty/unstructured"}},
      {R"({})",
       false,
       0,
       {"result text too short (need \u22653 chars)",
        "need either a result summary or evidence object"}},
  };
  for (const auto& c : cases) {
    const json v = ok("mesh_validate_evidence", c.args);
    EXPECT_EQ(v["ok"], c.ok) << c.args;
    EXPECT_EQ(v["acceptable"], c.ok) << c.args;
    EXPECT_EQ(v["score"], c.score) << c.args;
    // Comparing whole vectors also fixes the order of the reasons and rules out extra ones.
    EXPECT_EQ(v["reasons"].get<std::vector<std::string>>(), c.reasons) << c.args;
  }
  // No payload is sent here: a file mutation count in the evidence is enough to mark the work as
  // mutating.
  const json mutations =
      ok("mesh_validate_evidence", R"({"result": "done", "evidence": {"file_mutations": 1}})");
  EXPECT_EQ(mutations["signals"]["looks_mutating"], true);
}

TEST_F(MeshCommands, CompletesOnlyWithEvidenceAndExactlyOnce) {
  // The word "fix" makes this payload a mutating one. The completion below sends only id and
  // result, so the check has to take the payload from the stored record.
  const std::string task = dispatch("fix the parser");
  const json blocked =
      ok("mesh_complete_task", json{{"task_id", task}, {"result", "fixed"}}.dump());
  EXPECT_EQ(blocked["note"],
            "MESH-003: provide result summary + verify evidence (or force=true for debug only)");
  EXPECT_EQ(blocked["blocked"], true);
  // A blocked attempt leaves the task claimed, so it can be completed later with better evidence.
  EXPECT_EQ(record(task).status, "claimed");
  EXPECT_TRUE(record(task).last_block_reason);
  EXPECT_EQ(ok("mesh_status")["tasks"]["blocked_attempts"], 1);
  EXPECT_EQ(state_->board.posts.back().author, "guard");

  // A partial evidence object: the guard counts its test run too.
  const json evidence = {{"test_like_terminal", 1}};
  // The 300-character result is returned and stored in full, while the board post carries only its
  // first 200 characters.
  const json done =
      ok("mesh_complete_task",
         json{{"task_id", task}, {"result", std::string(300, 'r')}, {"evidence", evidence}}.dump());
  EXPECT_EQ(done["ok"], true);
  EXPECT_EQ(done["forced"], false);
  EXPECT_EQ(done["result"].get<std::string>().size(), 300u);
  EXPECT_FALSE(record(task).last_block_reason);
  EXPECT_EQ(state_->board.posts.back().content,
            "Task " + task + " COMPLETED by builder \u2014 " + std::string(200, 'r'));
  // Completing again is a success that changes nothing: the answer has no result field, and the
  // record keeps the first result instead of "other".
  const json again =
      ok("mesh_complete_task",
         json{{"task_id", task}, {"result", "other"}, {"evidence", evidence}}.dump());
  EXPECT_EQ(again, (json{{"already", true},
                         {"completed", true},
                         {"note", "Task already completed"},
                         {"ok", true},
                         {"task_id", task}}));
  EXPECT_EQ(record(task).result, std::string(300, 'r'));
  EXPECT_EQ(ok("mesh_status")["tasks"]["completed"], 1);
  // The number drops from 1 to 0 once the completion clears the block reason, so it is not a
  // running total of refusals.
  EXPECT_EQ(ok("mesh_status")["tasks"]["blocked_attempts"], 0);
}

TEST_F(MeshCommands, TheGuardAndForceDecideTheRest) {
  // Mutations shown with no verify signal: the check admits an object, the guard refuses.
  const std::string task = dispatch("look around");
  const json refused = ok(
      "mesh_complete_task",
      json{{"task_id", task}, {"result", "changed"}, {"evidence", {{"file_mutations", 2}}}}.dump());
  EXPECT_EQ(refused["note"],
            "Completion blocked by supervisor evidence guard \u2014 provide verify evidence");
  EXPECT_EQ(refused["guard"]["allowed"], false);
  // The record keeps the guard's specific reason, while the note in the answer is the general one.
  EXPECT_EQ(record(task).last_block_reason,
            "mutations without verify evidence (terminal/test/browser/git)");
  // Taken after the refusal, so that the next completion can be shown to add exactly one post, its
  // own, and none from the guard.
  const auto posts = state_->board.posts.size();

  // Not claiming completion skips the guard.
  const json unclaimed = ok("mesh_complete_task", json{{"task_id", task},
                                                       {"result", "changed"},
                                                       {"claimed_complete", false},
                                                       {"evidence", {{"file_mutations", 2}}}}
                                                      .dump());
  EXPECT_EQ(unclaimed["ok"], true);
  EXPECT_EQ(state_->board.posts.size(), posts + 1);

  // A failed task completes only with force, past a failing check.
  const std::string other = dispatch("summarise the logs");
  ok("mesh_fail_task", json{{"task_id", other}, {"reason", "gave up"}}.dump());
  // The note names the failed status as the obstacle, although a result and evidence are both
  // given.
  const json stays =
      ok("mesh_complete_task",
         json{{"task_id", other}, {"result", "done now"}, {"evidence", "tests passed"}}.dump());
  EXPECT_EQ(stays["note"], "Task already failed \u2014 re-dispatch or force=true to override");
  // Force completes the task without any result. The check still runs and its verdict is returned
  // under "quality", so result_ok stays false in a completed task.
  const json forced = ok("mesh_complete_task", json{{"task_id", other}, {"force", true}}.dump());
  EXPECT_EQ(forced["forced"], true);
  EXPECT_EQ(forced["quality"]["signals"]["result_ok"], false);
  EXPECT_EQ(record(other).status, "completed");

  // An unknown id: a refusal creates nothing, a completion makes a record for "unknown".
  ok("mesh_complete_task", R"({"task_id": "ghost", "result": "x"})");
  // The result "x" has 1 character, below the minimum of 3, so the request is refused before a
  // record is made.
  EXPECT_FALSE(state_->tasks.contains("ghost"));
  ok("mesh_complete_task", R"({"task_id": "ghost", "result": "read only"})");
  EXPECT_EQ(record("ghost").status, "completed");
  EXPECT_EQ(record("ghost").target, "unknown");
}

TEST_F(MeshCommands, RacingCompletionsCompleteOnce) {
  const std::string task = dispatch("describe");
  // Sized before the threads start, so each thread writes to its own element and the vector never
  // reallocates under them.
  std::vector<json> answers(8);
  std::vector<std::thread> threads;
  for (auto& answer : answers) {
    threads.emplace_back([&] {
      answer = **handle_mesh_request(*state_, "mesh_complete_task",
                                     json{{"task_id", task}, {"result", "described"}});
    });
  }
  // All threads must be joined before the answers are read; otherwise the loop below would race
  // with their writes.
  for (auto& t : threads) t.join();
  int fresh = 0;
  // Only repeats carry "already", so of 8 answers 7 must have it and 1 must not.
  for (const auto& a : answers) fresh += a.contains("already") ? 0 : 1;
  EXPECT_EQ(fresh, 1);
}

TEST_F(MeshCommands, BoardLimitsLoopAndFederation) {
  for (int i = 0; i < 3; ++i) dispatch("p" + std::to_string(i));
  // The opening post plus two posts for each of three dispatches: 1 + 3 * 2 = 7.
  EXPECT_EQ(ok("mesh_board_messages").size(), 7u);
  EXPECT_TRUE(ok("mesh_board_messages", R"({"limit": 0})").empty());
  EXPECT_TRUE(ok("mesh_board_messages", R"({"limit": -1})").empty());
  // A fractional limit is cut to 2, not rounded to 3. The result is the tail of the board with the
  // newest post last.
  const json two = ok("mesh_board_messages", R"({"limit": 2.7})");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1]["id"], to_json(state_->board.posts.back())["id"]);
  EXPECT_EQ(ok("mesh_board_messages", R"({"limit": 99})").size(), 7u);

  // maxRounds wins when both spellings are given. A string is ignored in favour of the default 5,
  // and 0 is raised to 1.
  EXPECT_EQ(ok("mesh_loop_start", R"({"maxRounds": 3, "max_rounds": 9})")["max_rounds"], 3);
  EXPECT_EQ(ok("mesh_loop_start", R"({"max_rounds": "9"})")["max_rounds"], 5);
  const json started = ok("mesh_loop_start", R"({"maxRounds": 0})");
  EXPECT_EQ(started["max_rounds"], 1);
  // A missing goal gets this default text, while a goal of blanks is refused, as the first test
  // shows.
  EXPECT_EQ(started["current_goal"], "Coordinate agents on current workspace.");
  EXPECT_EQ(started["peer_count"], 3);
  // With a limit of one round, the first tick also ends the loop.
  const json ticked = ok("mesh_loop_tick");
  EXPECT_FALSE(ticked["active"]);
  EXPECT_EQ(state_->board.posts.back().content,
            "Round 1 dispatched to 3 peer(s) \u2014 claimed only, not auto-completed (MESH-002)");
  // Stopping is repeatable: the loop is already inactive here, and both calls give the same
  // answer.
  EXPECT_EQ(ok("mesh_loop_stop"), ok("mesh_loop_stop"));

  // The refusal arrives as a normal answer with an error object inside, so ok() accepts it.
  const json fed = ok("mesh_federation_connect");
  EXPECT_EQ(fed["ok"], false);
  EXPECT_EQ(fed["error"]["code"], "not_supported");
  EXPECT_EQ(fed["error"]["message"],
            "mesh_federation_connect: multi-machine mesh federation is deferred on Windows Beta");
}

}  // namespace
}  // namespace zelk::mesh
