// Checkpoints through the task service: the pre-mutation hook and its bursts, the commands'
// argument errors before any git runs, binding, and restoring after a restart.
#include "tasks/task_checkpoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "support/git_fixture.h"
#include "tasks/binding_report.h"
#include "tasks/task_lookup.h"
#include "tasks/task_restore.h"
#include "tasks/task_service_fixture.h"

namespace zelk::tasks {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using zelk::testing::git_in;

std::string stash_count_of(const fs::path& repo) {
  const std::string list = git_in(repo, {"stash", "list"});
  return std::to_string(std::count(list.begin(), list.end(), '\n'));
}

class TaskCheckpointsTest : public testing::TaskServiceTest {
 protected:
  // The fixture repository lies inside the one workspace.
  void SetUp() override {
    TaskServiceTest::SetUp();
    open_workspace(temp_.path());
  }
  std::string stash_count() { return stash_count_of(repo_.work()); }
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

// A file rewritten with the same size within the second its index was written looks clean by
// its stat; git trusts only an index that is older than the file. The checkpoint's own copy
// of the index must be judged as the user's is, or the change is missed. The second is fixed
// here by setting the times, with ctime out of the comparison as in the same second.
TEST_F(TaskCheckpointsTest, AChangeTheIndexCannotTellByItsStatIsStillCheckpointed) {
  git_in(repo_.work(), {"config", "core.trustctime", "false"});
  const fs::path readme = repo_.work() / "README.md";
  const auto second = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(readme, second);
  git_in(repo_.work(), {"update-index", "--refresh"});
  repo_.write("README.md", "dirty\n");  // the size of the committed text
  fs::last_write_time(readme, second);
  fs::last_write_time(repo_.work() / ".git" / "index", second);
  ASSERT_EQ(git_in(repo_.work(), {"--no-optional-locks", "status", "--porcelain"}), " M README.md\n");

  const Json checkpoint = ok(create_task_checkpoint(service(), {{"root", repo_.work().string()}}));
  const std::string stash = checkpoint["stash_sha"];
  EXPECT_EQ(git_in(repo_.work(), {"show", stash + ":README.md"}), "dirty\n") << checkpoint.dump();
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

// A repository outside the workspace, with an edit and an untracked file of the user's: no
// checkpoint command, hook or restore reaches it, whether its root is given, a task's, or
// named by the model's call; and once the workspace closes, its own tasks are left alone.
TEST_F(TaskCheckpointsTest, CheckpointsAreTakenAndRestoredOnlyInACheckedRoot) {
  zelk::testing::TempFolder away_temp;
  const zelk::testing::GitFixture away(away_temp.path());
  away.write("README.md", "the user's edit\n");
  away.write("mine.txt", "the user's own file\n");
  const std::string denied =
      "path denied (not under workspace roots): " + fs::canonical(away.work()).string();

  const AgentTask outside = plant(away.work().string(), "conv-away");
  const AgentTask task = plant(repo_.work().string(), std::nullopt);
  restart();

  EXPECT_EQ(create_task_checkpoint(service(), {{"root", "   "}}).error().text,
            "checkpoint root is empty");
  EXPECT_EQ(create_task_checkpoint(service(), {{"root", away.work().string()}}).error().text,
            denied);
  EXPECT_EQ(create_task_checkpoint(service(), {{"task_id", outside.id}}).error().text, denied);
  checkpoint_before_mutation(service(), "zelk_write_file", "conv-model", away.work().string());
  checkpoint_before_mutation(service(), "zelk_write_file", "conv-away", repo_.work().string());
  EXPECT_EQ(stash_count_of(away.work()), "0");

  // The workspace's own task, checkpointed while it was open.
  repo_.write("README.md", "checkpointed\n");
  const Json checkpoint = ok(create_task_checkpoint(service(), {{"task_id", task.id}}));
  repo_.write("README.md", "edited after\n");
  repo_.write("new.txt", "made after\n");
  services_->path_policy().set_workspace_roots({});
  const std::string closed =
      "path denied (not under workspace roots): " + fs::canonical(repo_.work()).string();
  const struct {
    const char* what;
    protocol::Answer answer;
  } refused[] = {
      {"create by task", create_task_checkpoint(service(), {{"task_id", task.id}})},
      {"restore by task", restore_task_checkpoint(service(), {{"task_id", task.id}})},
      {"restore by id", restore_task_checkpoint(service(), {{"checkpoint_id", checkpoint["id"]}})},
      {"full restore", restore_task_full(service(), {{"task_id", task.id}})},
  };
  for (const auto& r : refused) {
    ASSERT_FALSE(r.answer) << r.what;
    EXPECT_EQ(r.answer.error().text, closed) << r.what;
  }
  EXPECT_EQ(repo_.read("README.md"), "edited after\n");
  EXPECT_EQ(repo_.read("new.txt"), "made after\n");
  EXPECT_EQ(stash_count(), "1");
  EXPECT_EQ(away.read("README.md"), "the user's edit\n");
  EXPECT_EQ(away.read("mine.txt"), "the user's own file\n");
}

// The root is given through a link that is swapped for one to an outside repository right
// after the check: the work still happens in the folder that was checked.
TEST_F(TaskCheckpointsTest, ALinkSwappedAfterTheCheckLeadsNowhereElse) {
  zelk::testing::TempFolder away_temp;
  const zelk::testing::GitFixture away(away_temp.path());
  away.write("README.md", "the user's edit\n");
  const fs::path link = temp_.path() / "link";
  fs::create_directory_symlink(repo_.work(), link);
  services_->path_policy().set_root_checked_hook([&](const services::CheckedRoot&) {
    fs::remove(link);
    fs::create_directory_symlink(away.work(), link);
  });

  repo_.write("README.md", "dirty\n");
  const Json checkpoint = ok(create_task_checkpoint(service(), {{"root", link.string()}}));
  EXPECT_EQ(checkpoint["root"], link.string());
  EXPECT_EQ(stash_count(), "1");
  fs::remove(link);
  fs::create_directory_symlink(repo_.work(), link);
  const Json restored =
      ok(restore_git_file(service(), {{"primary_root", link.string()}, {"path", "README.md"}}));
  EXPECT_EQ(restored["path"], "README.md");
  EXPECT_EQ(repo_.read("README.md"), "hello\n");

  EXPECT_EQ(stash_count_of(away.work()), "0");
  EXPECT_EQ(away.read("README.md"), "the user's edit\n");
}

}  // namespace
}  // namespace zelk::tasks
