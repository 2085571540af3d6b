// The worktree commands through the task service: what they record on tasks, the path
// policy's extra roots, and the restore and delivery paths the program-level tests leave out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "services/path_policy.h"
#include "support/git_fixture.h"
#include "tasks/task_creation.h"
#include "tasks/task_restore.h"
#include "tasks/task_service_fixture.h"
#include "tasks/worktree_delivery.h"

namespace zelk::tasks {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using zelk::testing::git_in;

class WorktreeCommandsTest : public testing::TaskServiceTest {
 protected:
  std::string root() const { return repo_.work().string(); }
  AgentTask created(Json args = Json::object()) {
    args["primary_root"] = root();
    return *read_agent_task(ok(create_task(service(), args)));
  }
  std::string restore_full(const AgentTask& task, bool prune) {
    return ok(restore_task_full(service(), {{"task_id", task.id}, {"prune_worktree", prune}}));
  }
  // A stored task as a restarted host finds it, loaded into the registry.
  AgentTask planted(const std::function<void(AgentTask&)>& change) {
    AgentTask task = new_agent_task("planted", root());
    change(task);
    EXPECT_TRUE(save_task(store(), task));
    restart();
    service().load_once();
    return task;
  }

  zelk::testing::TempFolder temp_;
  zelk::testing::GitFixture repo_{temp_.path()};
};

TEST_F(WorktreeCommandsTest, ANewWorktreeJoinsTheExtraRootsAndTheConversationIsBound) {
  const AgentTask task = created({{"conversationId", "conv"}, {"permission_mode", "AUTO"}});
  ASSERT_TRUE(task.worktree_path);
  EXPECT_EQ(task.permission_mode, TaskPermissionMode::Automatic);
  const auto roots = core_->services().path_policy().allowed_roots();
  EXPECT_NE(std::find(roots.begin(), roots.end(), fs::canonical(*task.worktree_path)), roots.end());
  EXPECT_EQ(service().registry().task_index.lock()->at("conv"), task.id);
  // A newer task of the same conversation takes the binding over.
  const AgentTask newer = created({{"conversation_id", "conv"}, {"ensure_worktree", false}});
  EXPECT_EQ(service().registry().task_index.lock()->at("conv"), newer.id);
  EXPECT_EQ(parse_permission_mode("full-access"), TaskPermissionMode::Ask);
  EXPECT_EQ(parse_permission_mode("FullAccess"), TaskPermissionMode::FullAccess);
}

TEST_F(WorktreeCommandsTest, AFailedIsolationChangesNothing) {
  zelk::testing::TempFolder plain;
  const AgentTask task = planted([&](AgentTask& t) { t.primary_root = plain.path().string(); });
  auto answer = ensure_task_isolation(service(), {{"task_id", task.id}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().text.starts_with("git worktree add failed: ")) << answer.error();
  EXPECT_EQ(service().registry().tasks.lock()->at(task.id), task);
}

TEST_F(WorktreeCommandsTest, DeliveryWithNothingLeftToCommitGoesStraightToTheMerge) {
  const AgentTask task = created();
  git_in(*task.worktree_path, {"commit", "-q", "--allow-empty", "-m", "task work"});
  const std::string branch_head = git_in(repo_.work(), {"rev-parse", *task.worktree_branch});
  const Json answer = ok(deliver_git_worktree(service(), {{"project_path", root()},
                                                          {"worktreePath", *task.worktree_path},
                                                          {"branch", *task.worktree_branch},
                                                          {"commitMessage", "unused"}}));
  EXPECT_TRUE(answer.is_string());
  EXPECT_EQ(git_in(repo_.work(), {"rev-parse", *task.worktree_branch}), branch_head);
  EXPECT_EQ(git_in(repo_.work(), {"rev-parse", "HEAD^2"}), branch_head);
  EXPECT_EQ(service().registry().tasks.lock()->at(task.id).status, TaskStatus::Delivered);
}

TEST_F(WorktreeCommandsTest, AfterARestartTheLastCommitIsRestoredAndOnlyThenCleaned) {
  repo_.write("README.md", "checkpointed\n");
  git_in(repo_.work(), {"add", "README.md"});
  const std::string tree_commit =
      git_in(repo_.work(), {"-c", "user.name=t", "-c", "user.email=t@e", "stash", "create"});
  git_in(repo_.work(), {"reset", "-q", "--hard"});
  const AgentTask task = planted(
      [&](AgentTask& t) { t.last_checkpoint_sha = tree_commit.substr(0, tree_commit.size() - 1); });
  repo_.write("new.txt", "made since\n");
  const std::string report = restore_full(task, false);
  EXPECT_EQ(
      report,
      "restored checkpoint last (tree " +
          git_in(repo_.work(), {"rev-parse", *task.last_checkpoint_sha + "^{tree}"}).substr(0, 40) +
          ") at " + root() + "; cleaned: Removing new.txt");
  EXPECT_EQ(repo_.read("README.md"), "checkpointed\n");

  // A checkpoint that cannot be restored cleans nothing either.
  const AgentTask broken = planted([&](AgentTask& t) { t.last_checkpoint_sha = "0123abcd"; });
  repo_.write("mine.txt", "kept\n");
  EXPECT_TRUE(restore_full(broken, false).starts_with("checkpoint restore skipped: "));
  EXPECT_EQ(repo_.read("mine.txt"), "kept\n");
}

TEST_F(WorktreeCommandsTest, PruningLeavesForeignPathsAloneAndReportsAFailedRemoval) {
  const std::string elsewhere = temp_.path().string() + "/elsewhere";
  fs::create_directories(elsewhere);
  const AgentTask outside = planted([&](AgentTask& t) {
    t.environment = TaskEnvironment::Worktree;
    t.worktree_path = elsewhere;
  });
  EXPECT_EQ(restore_full(outside, true), "no checkpoint; leaving tree as-is");
  EXPECT_TRUE(fs::exists(elsewhere));

  const std::string unknown = root() + "/.zelk/worktrees/task-unknown";
  const AgentTask stale = planted([&](AgentTask& t) {
    t.environment = TaskEnvironment::Worktree;
    t.worktree_path = unknown;
    t.worktree_branch = "zelk/task/unknown";
  });
  const std::string report = restore_full(stale, true);
  EXPECT_TRUE(report.starts_with("no checkpoint; leaving tree as-is; worktree prune: git failed: "))
      << report;
  EXPECT_EQ(service().registry().tasks.lock()->at(stale.id).environment, TaskEnvironment::Worktree);
}

}  // namespace
}  // namespace zelk::tasks
