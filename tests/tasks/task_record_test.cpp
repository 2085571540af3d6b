// The task's JSON form: what is written, and which stored bodies read back as a task.
#include "tasks/task_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::tasks {
namespace {

using Json = nlohmann::json;

// Checks that a task survives being written as JSON and read back, that the array form reads like
// the object form, and that malformed bodies are refused. The sample gives the nullable fields
// real values, so one lost on the way breaks the comparison. The strictness cases start from its
// written form and spoil one key at a time, and the last test varies its environment and path to
// see where the task works.
AgentTask sample_task() {
  AgentTask task;
  task.id = "5f0e4c52-7d7c-4a8e-9d51-8a0cf1c1b001";
  task.title = "Fix the parser";
  task.goal = "all green";
  task.primary_root = "/repo";
  task.environment = TaskEnvironment::Worktree;
  task.permission_mode = TaskPermissionMode::FullAccess;
  task.status = TaskStatus::AwaitingApproval;
  task.worktree_path = "/repo/.zelk/worktrees/task-fix";
  task.worktree_branch = "zelk/task/fix";
  task.conversation_id = "conv-1";
  task.checkpoint_ids = {"c1", "c2"};
  task.last_checkpoint_sha = "abc";
  task.created_at = "2026-01-02T03:04:05.123+00:00";
  task.updated_at = "2026-01-02T03:04:06+00:00";
  return task;
}

TEST(TaskRecordTest, WritesEveryKeyAndReadsItBack) {
  const AgentTask bare = new_agent_task("t", "/p");
  const Json written = write_agent_task(bare);
  // The exact text can be compared because nlohmann::json keeps object keys sorted. Unset fields
  // are written as null, not left out.
  EXPECT_EQ(
      written.dump(),
      R"({"checkpoint_ids":[],"conversation_id":null,"created_at":")" + bare.created_at +
          R"(","environment":"primary","goal":null,"id":")" + bare.id +
          R"(","isolation_disabled":false,"last_checkpoint_sha":null,"permission_mode":"ask",)"
          R"("primary_root":"/p","status":"active","title":"t","updated_at":")" +
          bare.updated_at + R"(","worktree_branch":null,"worktree_path":null})");
  // Both times come from one clock reading, so a new task does not look updated.
  EXPECT_EQ(bare.created_at, bare.updated_at);
  EXPECT_TRUE(bare.created_at.ends_with("+00:00")) << bare.created_at;
  EXPECT_EQ(read_agent_task(written), bare);
  EXPECT_EQ(read_agent_task(write_agent_task(sample_task())), sample_task());
}

TEST(TaskRecordTest, TheArrayFormReadsAsTheObjectForm) {
  const AgentTask task = sample_task();
  const Json object = write_agent_task(task);
  Json array = Json::array();
  // The array carries no names, so position alone gives a value its meaning. This is the order the
  // reader expects, not the sorted order of the written object.
  for (const char* key :
       {"id", "title", "goal", "primary_root", "environment", "permission_mode", "status",
        "isolation_disabled", "worktree_path", "worktree_branch", "conversation_id",
        "checkpoint_ids", "last_checkpoint_sha", "created_at", "updated_at"}) {
    array.push_back(object[key]);
  }
  EXPECT_EQ(read_agent_task(array), task);
  // The array must hold exactly fifteen values: sixteen are refused here and fourteen below, with
  // no default for the missing updated_at.
  Json longer = array;
  longer.push_back("extra");
  EXPECT_FALSE(read_agent_task(longer));
  Json shorter = array;
  shorter.erase(shorter.size() - 1);
  EXPECT_FALSE(read_agent_task(shorter));
}

// Each case changes one key of a good body (null value: the key is removed).
struct BodyCase {
  const char* key;
  // Null marks removal, so this table cannot test a stored null; checkpoint_ids gets its own check
  // after the loop.
  Json value;
  bool readable;
};

TEST(TaskRecordTest, StoredBodiesAreReadStrictly) {
  // A status reads as its exact lower-case name or as an object holding that one name with null. A
  // value beside the name, or a second name, spoils the body. Unknown keys are ignored.
  const std::vector<BodyCase> cases = {
      {"goal", nullptr, true},
      {"worktree_path", nullptr, true},
      {"conversation_id", nullptr, true},
      {"last_checkpoint_sha", nullptr, true},
      {"checkpoint_ids", nullptr, true},
      {"later_version_key", 7, true},
      {"status", "completed", true},
      {"status", Json{{"completed", nullptr}}, true},
      {"status", "Completed", false},
      {"status", Json{{"completed", 1}}, false},
      {"status", Json{{"completed", nullptr}, {"failed", nullptr}}, false},
      {"isolation_disabled", nullptr, false},
      {"isolation_disabled", "false", false},
      {"created_at", nullptr, false},
      {"updated_at", nullptr, false},
      {"environment", nullptr, false},
      {"permission_mode", "Ask", false},
      {"goal", 5, false},
      {"checkpoint_ids", Json::array({"a", 1}), false},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so one case's change cannot affect the next.
    Json body = write_agent_task(sample_task());
    if (c.value.is_null()) {
      body.erase(c.key);
    } else {
      body[c.key] = c.value;
    }
    EXPECT_EQ(read_agent_task(body).has_value(), c.readable) << c.key << " " << c.value.dump();
  }
  // checkpoint_ids may be absent, which reads as an empty list, but not null, unlike goal, which
  // is itself written as null when unset.
  Json null_ids = write_agent_task(sample_task());
  null_ids["checkpoint_ids"] = nullptr;
  EXPECT_FALSE(read_agent_task(null_ids));
  Json bare_optionals = write_agent_task(sample_task());
  for (const char* key : {"goal", "worktree_path", "worktree_branch", "conversation_id",
                          "last_checkpoint_sha", "checkpoint_ids"}) {
    bare_optionals.erase(key);
  }
  // The table removes optional keys singly; here all six are missing at once.
  const auto read = read_agent_task(bare_optionals);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->goal || read->worktree_path || read->conversation_id);
  EXPECT_TRUE(read->checkpoint_ids.empty());
  for (const Json& other : {Json(nullptr), Json("text"), Json(3)}) {
    EXPECT_FALSE(read_agent_task(other)) << other.dump();
  }
}

TEST(TaskRecordTest, TheWorkingRootIsTheWorktreeOnlyWhileTheTaskWorksThere) {
  AgentTask task = sample_task();
  EXPECT_EQ(task_working_root(task), "/repo/.zelk/worktrees/task-fix");
  // The path is still set, so the environment alone sends the task back to the primary root.
  task.environment = TaskEnvironment::Primary;
  EXPECT_EQ(task_working_root(task), "/repo");
  task.environment = TaskEnvironment::Worktree;
  // A worktree task without a path has nowhere else to work, so it falls back to the primary root.
  task.worktree_path.reset();
  EXPECT_EQ(task_working_root(task), "/repo");
}

}  // namespace
}  // namespace zelk::tasks
