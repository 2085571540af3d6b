// Checkpoints through the task service: the pre-mutation hook and its bursts, the commands'
// argument errors before any git runs, binding, and restoring after a restart.
#include "tasks/task_checkpoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/git_fixture.h"
#include "tasks/binding_report.h"
#include "tasks/task_lookup.h"
#include "tasks/task_service_fixture.h"

namespace zelk::tasks {
namespace {

using Json = nlohmann::json;
using zelk::testing::git_in;

class TaskCheckpointsTest : public testing::TaskServiceTest {
 protected:
  std::string stash_count() {
    const std::string list = git_in(repo_.work(), {"stash", "list"});
    return std::to_string(std::count(list.begin(), list.end(), '\n'));
  }
  void hook(std::string_view tool, std::optional<std::string> conversation = "conv") {
    checkpoint_before_mutation(service(), tool, conversation, repo_.work().string());
  }
  AgentTask stored(const std::string& id) {
    restart();
    return *read_agent_task(ok(get_task(service(), {{"id", id}})));
  }

  zelk::testing::TempFolder temp_;
  zelk::testing::GitFixture repo_{temp_.path()};
};

TEST_F(TaskCheckpointsTest, OneCheckpointPerConversationAndBurst) {
  const AgentTask task = plant(repo_.work().string(), "conv");
  repo_.write("README.md", "dirty\n");
  hook("zelk_read_file");
  EXPECT_EQ(stash_count(), "0");
  for (int i = 0; i < 3; ++i) hook("zelk_write_file");
  EXPECT_EQ(stash_count(), "1");
  // A conversation of blanks takes none and starts no burst.
  hook("zelk_write_file", " \t");
  EXPECT_TRUE(service().registry().burst_conversations.lock()->count("conv"));
  EXPECT_EQ(service().registry().burst_conversations.lock()->size(), 1u);

  EXPECT_EQ(ok(clear_checkpoint_burst(service(), {{"conversationId", "conv"}})), nullptr);
  repo_.write("README.md", "dirtier\n");
  hook("zelk_write_file");
  EXPECT_EQ(stash_count(), "2");
  EXPECT_EQ(git_in(repo_.work(), {"stash", "list", "--format=%gs"}),
            "pre-mutation\npre-mutation\n");

  // Without a conversation every burst ends.
  (void)service().registry().burst_conversations.lock()->insert("other");
  EXPECT_EQ(ok(clear_checkpoint_burst(service(), Json::object())), nullptr);
  EXPECT_TRUE(service().registry().burst_conversations.lock()->empty());

  const Json report = render_task_binding(service().registry(), "conv");
  EXPECT_EQ(report["checkpointCount"], 2);
  ASSERT_EQ(report["checkpoints"].size(), 2u);
  EXPECT_EQ(report["checkpoints"][0]["label"], "pre-mutation");
  const AgentTask after = stored(task.id);
  EXPECT_EQ(after.checkpoint_ids.size(), 2u);
  EXPECT_EQ(after.last_checkpoint_sha,
            git_in(repo_.work(), {"rev-parse", "stash@{0}"}).substr(0, 40));
}

TEST_F(TaskCheckpointsTest, TwoWritesStartingTogetherTakeOneCheckpoint) {
  plant(repo_.work().string(), "conv");
  repo_.write("README.md", "dirty\n");
  std::thread first([&] { hook("zelk_write_file"); });
  std::thread second([&] { hook("zelk_apply_diff"); });
  first.join();
  second.join();
  EXPECT_EQ(stash_count(), "1");
  EXPECT_EQ(service().registry().checkpoints.lock()->size(), 1u);
}

// After a restart the conversation's binding is known only to the store; the hook reads it
// before its first checkpoint, so the checkpoint lands on the task.
TEST_F(TaskCheckpointsTest, TheFirstWriteAfterARestartIsCheckpointedForTheBoundTask) {
  const AgentTask task = plant(repo_.work().string(), "conv");
  restart();
  repo_.write("README.md", "dirty\n");
  hook("zelk_write_file");
  const AgentTask after = stored(task.id);
  ASSERT_EQ(after.checkpoint_ids.size(), 1u);
  EXPECT_TRUE(after.last_checkpoint_sha);
}

TEST_F(TaskCheckpointsTest, ArgumentErrorsComeBeforeAnyGitRun) {
  EXPECT_EQ(create_task_checkpoint(service(), {{"task_id", "nope"}}).error().text,
            "checkpoint root required");
  EXPECT_EQ(restore_task_checkpoint(service(), Json::object()).error().text,
            "checkpoint_id or task_id required");
  EXPECT_EQ(
      restore_task_checkpoint(service(), {{"checkpoint_id", "c"}, {"task_id", "t"}}).error().text,
      "checkpoint not found: c");
  EXPECT_EQ(restore_task_checkpoint(service(), {{"taskId", "t"}}).error().text,
            "task not found: t");
  EXPECT_EQ(bind_task_conversation(service(), Json::object()).error().text, "task_id required");
  EXPECT_EQ(bind_task_conversation(service(), {{"task_id", "t"}}).error().text,
            "conversation_id required");
  EXPECT_EQ(
      bind_task_conversation(service(), {{"task_id", "t"}, {"conversation_id", "c"}}).error().text,
      "task not found: t");
  EXPECT_TRUE(service().registry().task_index.lock()->empty());
  const AgentTask task = plant(repo_.work().string(), std::nullopt);
  restart();
  EXPECT_EQ(restore_task_checkpoint(service(), {{"task_id", task.id}}).error().text,
            "task has no checkpoint");
}

TEST_F(TaskCheckpointsTest, ACheckpointGoesToTheNamedOrBoundTask) {
  open_workspace(repo_.work());  // a root given to a checkpoint must lie in a workspace
  const AgentTask task = plant(repo_.work().string(), std::nullopt);
  const Json bound =
      ok(bind_task_conversation(service(), {{"task_id", task.id}, {"conversationId", "c2"}}));
  EXPECT_EQ(bound["conversation_id"], "c2");

  // Only a conversation: the bound task's root and list, while the record names no task.
  const Json by_conversation = ok(create_task_checkpoint(service(), {{"conversation_id", "c2"}}));
  EXPECT_EQ(by_conversation["task_id"], nullptr);
  EXPECT_EQ(by_conversation["root"], repo_.work().string());
  // A root and a task no one has: recorded, and no task changes.
  const Json orphan = ok(create_task_checkpoint(
      service(), {{"root", repo_.work().string()}, {"task_id", "nope"}, {"label", "x"}}));
  EXPECT_EQ(orphan["label"], "x");
  const AgentTask after = stored(task.id);
  EXPECT_EQ(after.checkpoint_ids, std::vector<std::string>{by_conversation["id"]});

  // Restored by task after the restart: the record is rebuilt from the stored commit.
  repo_.write("README.md", "changed\n");
  const Json restored = ok(restore_task_checkpoint(service(), {{"task_id", task.id}}));
  EXPECT_TRUE(restored.get<std::string>().starts_with(
      "restored checkpoint " + by_conversation["id"].get<std::string>() + " (tree "))
      << restored;
  EXPECT_EQ(repo_.read("README.md"), "hello\n");
}

}  // namespace
}  // namespace zelk::tasks
