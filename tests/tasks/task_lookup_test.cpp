// The registry, its load from the store and the lookup and update of tasks, in process.
#include "tasks/task_lookup.h"

#include <gtest/gtest.h>

#include "tasks/binding_report.h"
#include "tasks/task_checkpoints.h"
#include "tasks/task_service_fixture.h"

namespace zelk::tasks {
namespace {

using Json = nlohmann::json;

// Runs the list, get, update and binding report commands against a real store and a live registry,
// and checks both the answers and the maps behind them. Most tests plant tasks straight into the
// store, so a task shows up once a registry loads it; a test that has already listed must restart
// before it plants more. The last test skips the store and fills the registry by hand.
class TaskLookupTest : public testing::TaskServiceTest {
 protected:
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& task : ok(list_tasks(service()))) ids.push_back(task["id"]);
    return ids;
  }
};

TEST_F(TaskLookupTest, TheListIsNewestFirstAndAConversationKeepsItsOldestBinding) {
  EXPECT_EQ(ok(list_tasks(service())), Json::array());
  // The list above ran over an empty store; a fresh registry makes the next list load what is
  // planted below.
  restart();
  // Planted out of time order, so neither the order of planting nor its reverse gives the expected
  // list.
  const AgentTask nine = plant("/r", "conv", "2026-01-01T09:00:00+00:00");
  const AgentTask eleven = plant("/r", "conv", "2026-01-01T11:00:00+00:00");
  const AgentTask ten = plant("/r", std::nullopt, "2026-01-01T10:00:00+00:00");
  // Fractions order by their text.
  const AgentTask ten_later = plant("/r", std::nullopt, "2026-01-01T10:00:00.5+00:00");
  // At the first differing character '.' (0x2E) sorts above '+' (0x2B), so 10:00:00.5 counts as
  // later than 10:00:00.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{eleven.id, ten_later.id, ten.id, nine.id}));
  // Both nine and eleven carry "conv"; the load must not let the newer one take the binding.
  EXPECT_EQ((*service().registry().task_index.lock())["conv"], nine.id);
}

TEST_F(TaskLookupTest, AnUpdateReadsOnlyItsInputAndChangesWhatItNames) {
  AgentTask task = plant("/r", std::nullopt);
  task.worktree_path = "/r/.zelk/worktrees/task-a";
  task.environment = TaskEnvironment::Worktree;
  // Saved before the first command, so the load brings the worktree fields in.
  EXPECT_TRUE(save_task(store(), task));

  // An "input" that is no object still hides the keys beside it: the valid task_id is not used.
  EXPECT_EQ(update_task(service(), {{"input", "text"}, {"task_id", task.id}}).error().text,
            "task_id required");
  EXPECT_EQ(update_task(service(), {{"id", "missing"}}).error().text, "task not found: missing");
  // The outer title loses to the one in input, an empty title is a real value, and the number 5 is
  // passed over in favour of conversationId.
  const Json changed = ok(update_task(service(), {{"title", "ignored"},
                                                  {"input",
                                                   {{"taskId", task.id},
                                                    {"title", ""},
                                                    {"goal", "g"},
                                                    {"status", "Done"},
                                                    {"conversation_id", 5},
                                                    {"conversationId", "c1"},
                                                    {"isolation_disabled", true}}}}));
  EXPECT_EQ(changed["title"], "");
  EXPECT_EQ(changed["goal"], "g");
  EXPECT_EQ(changed["status"], "completed");
  EXPECT_EQ(changed["conversation_id"], "c1");
  EXPECT_EQ(changed["environment"], "primary");
  // Turning isolation off moves the task to the primary root but keeps the path, so it can be
  // turned on again.
  EXPECT_EQ(changed["worktree_path"], "/r/.zelk/worktrees/task-a");
  EXPECT_GT(changed["updated_at"].get<std::string>(), task.updated_at);
  // The update also moved the conversation index, which the report looks the task up by.
  EXPECT_EQ(render_task_binding(service().registry(), "c1")["task"]["id"], task.id);

  struct StatusCase {
    // Json rather than a string, for the case that sends a number. That case must stay last: 2 is
    // ignored, and "delivered" is what the case before it left.
    Json status;
    const char* expected;
  };
  for (const auto& c : std::vector<StatusCase>{{"in_progress", "active"},
                                               {"ACTIVE", "active"},
                                               {"", "active"},
                                               {"Awaiting", "awaiting_approval"},
                                               {"FAILED", "failed"},
                                               {"delivered", "delivered"},
                                               {2, "delivered"}}) {
    EXPECT_EQ(ok(update_task(service(), {{"id", task.id}, {"status", c.status}}))["status"],
              c.expected)
        << c.status.dump();
  }
  // The first key decides even when it holds no boolean.
  EXPECT_EQ(ok(update_task(service(), {{"id", task.id},
                                       {"isolation_disabled", nullptr},
                                       {"isolationDisabled", false}}))["environment"],
            "primary");
  // Without the null key ahead of it, false is read and the task returns to its kept worktree.
  EXPECT_EQ(
      ok(update_task(service(), {{"id", task.id}, {"isolationDisabled", false}}))["environment"],
      "worktree");
  // With the registry gone, the answer has to come from the store, so the updates were saved.
  restart();
  EXPECT_EQ(ok(get_task(service(), {{"task_id", task.id}}))["environment"], "worktree");
}

TEST_F(TaskLookupTest, AStoredTaskBeyondTheLoadedOnesIsFoundByGetThenUpdated) {
  const AgentTask oldest = plant("/r", std::nullopt, "2025-01-01T00:00:00+00:00");
  for (int i = 0; i < 200; ++i) plant("/r", std::nullopt);
  // 201 tasks are stored; the load stops at the newest 200 and leaves out the one from 2025.
  EXPECT_EQ(listed_ids().size(), 200u);
  // Update searches the loaded tasks and does not fall back to the store.
  EXPECT_EQ(update_task(service(), {{"id", oldest.id}}).error().text,
            "task not found: " + oldest.id);
  EXPECT_EQ(get_task(service(), {{"id", 5}}).error().text, "task_id required");
  // Get does fall back to the store and keeps what it finds in the registry, which lets the next
  // update succeed.
  EXPECT_EQ(ok(get_task(service(), {{"id", oldest.id}}))["id"], oldest.id);
  EXPECT_TRUE(update_task(service(), {{"id", oldest.id}}));
  // The update renewed updated_at, so the oldest task now leads the list.
  EXPECT_EQ(listed_ids().front(), oldest.id);
}

TEST_F(TaskLookupTest, TheRootOfARequestIsTakenAsGiven) {
  // An empty string still counts as given; a value that is no string, as below, gives way to the
  // next key.
  EXPECT_EQ(*resolve_task_root(service(), {{"primary_root", ""}, {"projectPath", "/p"}}), "");
  EXPECT_EQ(*resolve_task_root(service(), {{"primary_root", 3}, {"projectPath", "/p"}}), "/p");
  EXPECT_EQ(resolve_task_root(service(), Json::object()).error().text,
            "primary_root / project_path required");
}

TEST_F(TaskLookupTest, TheBindingReportShowsTheNewestTwentyKnownCheckpoints) {
  TaskRegistry& registry = service().registry();
  EXPECT_EQ(render_task_binding(registry, "c")["message"],
            "No task bound to this conversation yet. Tasks are created on first mutating tool "
            "or goal update.");
  (*registry.task_index.lock())["c"] = "gone";
  EXPECT_EQ(render_task_binding(registry, "c")["message"],
            "Task index points at a task that is no longer loaded.");

  AgentTask task = new_agent_task("t", "/r");
  for (int i = 0; i < 25; ++i) {
    const std::string id = "cp" + std::to_string(i);
    task.checkpoint_ids.push_back(id);
    // Two checkpoints of an unchanged tree share their commit.
    const std::string sha = i >= 23 ? "same" : "sha" + std::to_string(i);
    // cp22 stays listed on the task but has no record in the registry.
    if (i != 22)
      (*registry.checkpoints.lock())[id] = TaskCheckpoint{id, "/r", sha, "h", "l", "t", {}, {}};
  }
  // Active is decided by commit, not by id, so both cp24 and cp23 match.
  task.last_checkpoint_sha = "same";
  (*registry.tasks.lock())[task.id] = task;
  (*registry.task_index.lock())["c"] = task.id;
  const Json report = render_task_binding(registry, "c");
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["conversationId"], "c");
  // Counts the ids on the task, including the unknown cp22 and those too old to be shown.
  EXPECT_EQ(report["checkpointCount"], 25);
  const Json& shown = report["checkpoints"];
  ASSERT_EQ(shown.size(), 19u);  // the newest twenty ids, one of them unknown
  EXPECT_EQ(shown[0]["id"], "cp24");
  // The newest twenty ids run from cp24 down to cp5; without cp22 the last of them sits at index
  // 18.
  EXPECT_EQ(shown[18]["id"], "cp5");
  EXPECT_EQ(shown[0]["active"], true);
  EXPECT_EQ(shown[1]["active"], true);
  // Index 2 is cp21, as cp22 was skipped.
  EXPECT_EQ(shown[2]["active"], false);
  EXPECT_EQ(report["task"]["goal"], nullptr);
  EXPECT_EQ(report["task"]["workspaceRoot"], "/r");
  EXPECT_EQ(report["task"]["permissionMode"], "ask");
}

}  // namespace
}  // namespace zelk::tasks
