// A task change the store refuses (a full disk) is answered with the store's error and
// changes nothing: the registry stays as the store is, a refused new task leaves no worktree
// or branch behind, and the next run finds what was answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "services/path_policy.h"
#include "support/git_fixture.h"
#include "tasks/task_checkpoints.h"
#include "tasks/task_creation.h"
#include "tasks/task_lookup.h"
#include "tasks/task_restore.h"
#include "tasks/task_service_fixture.h"
#include "tasks/worktree_delivery.h"
#include "tasks/worktree_paths.h"

namespace zelk::tasks {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using zelk::testing::git_in;

// Serves both as the message the triggers raise and as part of the expected answer, so the two
// cannot drift apart.
constexpr std::string_view kFull = "database or disk is full";

// Runs the task service on a real repository and a store that can be told to refuse task rows.
// Tests take a snapshot of the registry, let a command fail, and compare.
class RefusedTaskSavesTest : public testing::TaskServiceTest {
 protected:
  void SetUp() override {
    TaskServiceTest::SetUp();
    open_workspace(temp_.path());
  }
  std::string root() const { return repo_.work().string(); }
  // Takes the arguments by value, so adding the root leaves the caller's object as it was.
  AgentTask created(Json args) {
    args["primary_root"] = root();
    return *read_agent_task(ok(create_task(service(), args)));
  }
  // Every write of a task row fails, as on a full disk.
  void refuse_writes() {
    // RAISE(ABORT) undoes the statement and reports the given text as its error. Only inserts and
    // updates of task rows are refused, so reads still work and a command gets as far as its save.
    auto conn = store::lock_store_connection(*store());
    const std::string raise = "BEGIN SELECT RAISE(ABORT, '" + std::string(kFull) + "'); END;";
    ASSERT_TRUE(
        conn->execute_batch("CREATE TRIGGER full_insert BEFORE INSERT ON agent_tasks " + raise +
                            "CREATE TRIGGER full_update BEFORE UPDATE ON agent_tasks " + raise));
  }
  // The triggers are part of the database and not of the connection, so they have to be dropped
  // for writes to work again.
  void take_writes() {
    auto conn = store::lock_store_connection(*store());
    ASSERT_TRUE(conn->execute_batch("DROP TRIGGER full_insert; DROP TRIGGER full_update;"));
  }
  std::string refusal() const { return "SQLite error: " + std::string(kFull); }

  // A copy of the registry's state for comparing by value. Checkpoints are only counted, so one
  // exchanged for another would not be noticed.
  struct Registry {
    std::unordered_map<std::string, AgentTask> tasks;
    std::unordered_map<std::string, std::string> index;
    std::size_t checkpoints = 0;
    bool operator==(const Registry&) const = default;
  };
  Registry registry() {
    TaskRegistry& r = service().registry();
    return {*r.tasks.lock(), *r.task_index.lock(), r.checkpoints.lock()->size()};
  }
  std::string task_branches() { return git_in(repo_.work(), {"branch", "--list", "zelk/task/*"}); }

  zelk::testing::TempFolder temp_;
  zelk::testing::GitFixture repo_{temp_.path()};
};

TEST_F(RefusedTaskSavesTest, ARefusedNewTaskLeavesNoTaskWorktreeOrBranch) {
  const AgentTask kept = created({{"title", "kept"}});
  ASSERT_TRUE(kept.worktree_path);
  refuse_writes();
  // Taken after the first task was made, so the comparisons below show only what the refused one
  // left.
  const Registry before = registry();
  const std::string branches = task_branches();
  const auto roots = core_->services().path_policy().allowed_roots();

  auto answer = create_task(
      service(), {{"primary_root", root()}, {"title", "refused"}, {"conversation_id", "conv"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, refusal());
  EXPECT_EQ(registry(), before);
  EXPECT_EQ(task_branches(), branches);
  // A new worktree must not leave its folder among the allowed roots once the task is refused.
  EXPECT_EQ(core_->services().path_policy().allowed_roots(), roots);
  std::vector<fs::path> worktrees;
  // The folder under which this project's worktrees lie; only that of the kept task may remain.
  for (const auto& entry : fs::directory_iterator(isolation_area_for(root()))) {
    worktrees.push_back(entry.path());
  }
  EXPECT_EQ(worktrees, std::vector<fs::path>{*kept.worktree_path});

  // A plan-mode task makes no worktree, and is refused all the same.
  EXPECT_EQ(
      create_task(service(), {{"primary_root", root()}, {"permission_mode", "plan"}}).error().text,
      refusal());
  take_writes();
  restart();
  // After the restart the list comes from the store, which must agree with what was answered: one
  // task kept, two refused.
  EXPECT_EQ(ok(list_tasks(service())).size(), 1u);
}

TEST_F(RefusedTaskSavesTest, ARefusedChangeIsAnsweredAndUndone) {
  // This task has no worktree, which gives the isolation case one to make; the second has one,
  // which the delivery case needs.
  const AgentTask plain = created({{"title", "plain"}, {"ensure_worktree", false}});
  const AgentTask isolated = created({{"title", "isolated"}, {"conversation_id", "mine"}});
  // Puts the task's branch one commit ahead, so there is something to deliver. The edit to
  // README.md gives the checkpoint case a dirty tree.
  git_in(*isolated.worktree_path, {"commit", "-q", "--allow-empty", "-m", "task work"});
  repo_.write("README.md", "changed since\n");
  refuse_writes();
  const Registry before = registry();
  const std::string branches = task_branches();

  // The commands are kept as functions so that each runs inside the loop and is compared right
  // after it.
  struct Case {
    const char* name;
    std::function<protocol::Answer()> run;
  } cases[] = {
      {"update",
       [&] {
         return update_task(service(), {{"task_id", plain.id},
                                        {"title", "new"},
                                        {"status", "done"},
                                        {"conversation_id", "other"}});
       }},
      {"bind",
       [&] {
         return bind_task_conversation(service(),
                                       {{"task_id", plain.id}, {"conversation_id", "other"}});
       }},
      {"isolation",
       [&] {
         return ensure_task_isolation(service(), {{"task_id", plain.id}});
       }},
      {"checkpoint",
       [&] {
         return create_task_checkpoint(service(), {{"task_id", plain.id}});
       }},
      {"deliver",
       [&] {
         return deliver_git_worktree(service(), {{"project_path", root()},
                                                 {"worktree_path", *isolated.worktree_path},
                                                 {"branch", *isolated.worktree_branch}});
       }},
  };
  // All cases share one snapshot, so a change that is not undone shows up under the name of the
  // case that made it.
  for (const auto& c : cases) {
    auto answer = c.run();
    ASSERT_FALSE(answer) << c.name << " answered " << answer->dump();
    EXPECT_EQ(answer.error().text, refusal()) << c.name;
    EXPECT_EQ(registry(), before) << c.name;
  }
  // The isolation it had to refuse made no worktree and no branch of its own.
  EXPECT_FALSE(fs::exists(worktree_path_for(plain.id, root())));
  EXPECT_EQ(task_branches(), branches);

  // Restoring goes on, and says what it could not save.
  EXPECT_EQ(ok(restore_task_full(service(), {{"task_id", isolated.id}, {"prune_worktree", true}})),
            "no checkpoint; leaving tree as-is; worktree pruned; task not saved: " + refusal());
  // The worktree is gone from the disk, but since the save was refused the task in memory still
  // names it, just as the stored row does.
  EXPECT_EQ(registry(), before);

  take_writes();
  restart();
  // Both tasks must come back from the store equal to what their creation answered, with no trace
  // of the refused commands.
  EXPECT_EQ(*read_agent_task(ok(get_task(service(), {{"id", plain.id}}))), plain);
  EXPECT_EQ(*read_agent_task(ok(get_task(service(), {{"id", isolated.id}}))), isolated);
}

}  // namespace
}  // namespace zelk::tasks
