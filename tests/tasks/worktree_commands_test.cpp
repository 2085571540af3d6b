// The worktree commands through the task service: what they record on tasks, how the path
// fence holds their worktrees, and the restore and delivery paths the program-level tests
// leave out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/workspace_ops.h"
#include "services/path_policy.h"
#include "support/core_store.h"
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

// Runs the commands that create, isolate, restore and deliver tasks on real git repositories, and
// compares their answers with the registry, the disk and git's own state. WorktreeCommandsTest
// sets the policy's workspace root directly; its tasks come either from the create command or from
// the store through a restart, which allows states that creation would refuse. WorktreeFenceTest
// opens the repository as a core workspace instead, so that it can be closed again, and then asks
// the path policy what a write into the worktree would get.
class WorktreeCommandsTest : public testing::TaskServiceTest {
 protected:
  // The fixture repository lies inside the one workspace.
  void SetUp() override {
    // The base opens the store that planted() saves into, so it has to run first.
    TaskServiceTest::SetUp();
    // The whole temporary folder is the root, not just the repository, so tests can put other
    // folders beside it and still be inside the fence.
    open_workspace(temp_.path());
  }
  std::string root() const { return repo_.work().string(); }
  // The command answers with the task's JSON form, so it reads back as a full record, with the
  // worktree path and branch the command chose.
  AgentTask created(Json args = Json::object()) {
    args["primary_root"] = root();
    return *read_agent_task(ok(create_task(service(), args)));
  }
  // The answer is one line of text; the conversion to std::string throws if the command returns
  // any other JSON type.
  std::string restore_full(const AgentTask& task, bool prune) {
    return ok(restore_task_full(service(), {{"task_id", task.id}, {"prune_worktree", prune}}));
  }
  // A stored task as a restarted host finds it, loaded into the registry.
  AgentTask planted(const std::function<void(AgentTask&)>& change) {
    // The change is made before the save, since the reload below sees just what the store holds.
    AgentTask task = new_agent_task("planted", root());
    change(task);
    EXPECT_TRUE(save_task(store(), task));
    // This destroys the previous service, so a reference into its registry must not be kept across
    // a call to planted().
    restart();
    // Loaded at once because some tests look into the registry themselves, without a command that
    // would load it first.
    service().load_once();
    return task;
  }

  // Must be declared before repo_, whose initializer uses its path; members are built in this
  // order and destroyed in reverse.
  zelk::testing::TempFolder temp_;
  zelk::testing::GitFixture repo_{temp_.path()};
};

TEST_F(WorktreeCommandsTest, ANewWorktreeIsInsideTheRootsAndTheConversationIsBound) {
  // No ensure_worktree is given, so a worktree is made by default. The mode is matched without
  // regard to case.
  const AgentTask task = created({{"conversationId", "conv"}, {"permission_mode", "AUTO"}});
  ASSERT_TRUE(task.worktree_path);
  EXPECT_EQ(task.permission_mode, TaskPermissionMode::Automatic);
  // The file does not exist yet; the policy judges the path, which lies under the workspace root.
  EXPECT_TRUE(core_->services().path_policy().resolve_allowed_path(
      *task.worktree_path + "/new.txt", services::PathCheckMode::Strict));
  EXPECT_EQ(service().registry().task_index.lock()->at("conv"), task.id);
  // A newer task of the same conversation takes the binding over.
  const AgentTask newer = created({{"conversation_id", "conv"}, {"ensure_worktree", false}});
  EXPECT_EQ(service().registry().task_index.lock()->at("conv"), newer.id);
  // An unknown spelling falls back to Ask rather than failing or being matched loosely.
  EXPECT_EQ(parse_permission_mode("full-access"), TaskPermissionMode::Ask);
  EXPECT_EQ(parse_permission_mode("FullAccess"), TaskPermissionMode::FullAccess);
}

TEST_F(WorktreeCommandsTest, AFailedIsolationChangesNothing) {
  // Inside the workspace but not a repository, so the root check passes and git is what fails.
  const fs::path plain = temp_.path() / "plain";
  fs::create_directories(plain);
  const AgentTask task = planted([&](AgentTask& t) { t.primary_root = plain.string(); });
  auto answer = ensure_task_isolation(service(), {{"task_id", task.id}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().text.starts_with("git worktree add failed: ")) << answer.error();
  // Compares the whole record, so a changed environment, path or updated_at would show.
  EXPECT_EQ(service().registry().tasks.lock()->at(task.id), task);
}

// Where worktrees were once made: outside every workspace, in an unrelated repository
// around a folder that does not exist.
TEST_F(WorktreeCommandsTest, ARootThatIsNoFolderInsideAWorkspaceIsRefusedAndNothingIsMade) {
  zelk::testing::TempFolder outside_temp;
  const zelk::testing::GitFixture outside{outside_temp.path()};
  // The policy names resolved paths in its errors, so the expected texts need canonical paths too,
  // in case the temporary folder is reached through a link.
  const std::string away = fs::canonical(outside.work()).string();
  const std::string inside = fs::canonical(temp_.path()).string();
  repo_.write("notes.txt", "a file\n");
  const struct {
    std::string root;
    // The fence is asked before the folder check: away/does/not/exist is denied, not called a
    // missing directory. Climbing is resolved first, so root()/../../.. goes from work to two
    // levels above the temporary folder and is denied under that name.
    std::string error;
  } cases[] = {
      {away, std::string(services::kPathDeniedPrefix) + away},
      {away + "/does/not/exist",
       std::string(services::kPathDeniedPrefix) + away + "/does/not/exist"},
      {inside + "/missing", "not a directory: " + inside + "/missing"},
      {root() + "/notes.txt", "not a directory: " + inside + "/work/notes.txt"},
      {root() + "/../../..",
       std::string(services::kPathDeniedPrefix) + fs::canonical(temp_.path() / "../..").string()},
  };
  // Planted ahead of the loop because planting replaces the service, and the count at the end must
  // cover every attempt below.
  const AgentTask stored = planted([&](AgentTask& t) { t.primary_root = away; });
  for (const auto& c : cases) {
    // The root is refused even when no worktree is wanted, and also when it arrives inside input
    // under its other spelling.
    for (const Json& args : {Json{{"primary_root", c.root}},
                             Json{{"primary_root", c.root}, {"ensure_worktree", false}},
                             Json{{"input", {{"primaryRoot", c.root}}}}}) {
      auto answer = create_task(service(), args);
      ASSERT_FALSE(answer) << args;
      EXPECT_EQ(answer.error().text, c.error) << args;
    }
    auto ensured = ensure_git_worktree(service(), {{"primary_root", c.root}, {"task_id", "t1"}});
    ASSERT_FALSE(ensured) << c.root;
    EXPECT_EQ(ensured.error().text, c.error);
  }
  // This root comes from the stored task and not from the request, and is checked all the same.
  auto isolated = ensure_task_isolation(service(), {{"task_id", stored.id}});
  ASSERT_FALSE(isolated);
  EXPECT_EQ(isolated.error().text, std::string(services::kPathDeniedPrefix) + away);

  // No task but the planted one, and nothing new on disk or in either repository.
  EXPECT_EQ(service().registry().tasks.lock()->size(), 1u);
  EXPECT_EQ(service().registry().tasks.lock()->at(stored.id), stored);
  EXPECT_FALSE(fs::exists(outside.work() / ".zelk"));
  EXPECT_FALSE(fs::exists(outside.work() / "does"));
  EXPECT_FALSE(fs::exists(temp_.path() / "missing"));
  EXPECT_FALSE(fs::exists(repo_.work() / ".zelk"));
  // A leftover branch would not show in the worktree list, so both are asked; git prints nothing
  // when no branch matches the pattern.
  for (const auto& repo : {outside.work(), repo_.work()}) {
    EXPECT_EQ(git_in(repo, {"worktree", "list", "--porcelain"}).find("/.zelk/"), std::string::npos);
    EXPECT_EQ(git_in(repo, {"branch", "--list", "zelk/task/*"}), "");
  }
}

// A command's own argument errors come first, then the root check.
TEST_F(WorktreeCommandsTest, ArgumentErrorsComeBeforeTheRootCheck) {
  // Outside the workspace, so each case would fail the root check as well; getting the argument
  // error instead shows which check runs first.
  zelk::testing::TempFolder outside;
  const std::string away = outside.path().string();
  // Built from the root as passed in, not its canonical form, because the error repeats it that
  // way.
  const std::string area = away + "/.zelk/worktrees";
  const struct {
    std::function<protocol::Answer(const Json&)> command;
    Json args;
    // The remove and deliver cases get one step further each time: a worktree path outside the
    // area, then a good path without a branch, then a branch outside zelk/task/. The path a/../b
    // would stay inside the root, yet its ".." is enough to refuse it.
    std::string error;
  } cases[] = {
      {[&](const Json& a) { return restore_git_file(service(), a); },
       {{"primary_root", away}},
       "path required"},
      {[&](const Json& a) { return restore_git_file(service(), a); },
       {{"primary_root", away}, {"path", "a/../b"}},
       "path traversal not allowed"},
      {[&](const Json& a) { return remove_git_worktree(service(), a); },
       {{"primary_root", away}, {"worktree_path", away + "/x"}},
       "worktree_not_in_isolation_area: " + away + "/x must be under " + area},
      {[&](const Json& a) { return deliver_git_worktree(service(), a); },
       {{"primary_root", away}, {"worktree_path", area + "/task-x"}},
       "branch required"},
      {[&](const Json& a) { return deliver_git_worktree(service(), a); },
       {{"primary_root", away}, {"worktree_path", area + "/task-x"}, {"branch", "main"}},
       "invalid_branch: deliver only allows zelk/task/* branches"},
      {[&](const Json& a) { return ensure_git_worktree(service(), a); },
       {{"primary_root", away}},
       "task_id required"},
  };
  for (const auto& c : cases) {
    auto answer = c.command(c.args);
    ASSERT_FALSE(answer) << c.args;
    EXPECT_EQ(answer.error().text, c.error) << c.args;
  }
}

TEST_F(WorktreeCommandsTest, DeliveryWithNothingLeftToCommitGoesStraightToTheMerge) {
  const AgentTask task = created();
  // The empty commit leaves the worktree clean but puts the branch one commit ahead. Without it
  // the branch would equal HEAD and there would be nothing to merge.
  git_in(*task.worktree_path, {"commit", "-q", "--allow-empty", "-m", "task work"});
  const std::string branch_head = git_in(repo_.work(), {"rev-parse", *task.worktree_branch});
  const Json answer = ok(deliver_git_worktree(service(), {{"project_path", root()},
                                                          {"worktreePath", *task.worktree_path},
                                                          {"branch", *task.worktree_branch},
                                                          {"commitMessage", "unused"}}));
  EXPECT_TRUE(answer.is_string());
  // The branch has not moved, so no extra commit was made with the given message.
  EXPECT_EQ(git_in(repo_.work(), {"rev-parse", *task.worktree_branch}), branch_head);
  // HEAD^2 is the second parent and exists only on a merge commit; a fast-forward would make this
  // fail.
  EXPECT_EQ(git_in(repo_.work(), {"rev-parse", "HEAD^2"}), branch_head);
  // The request named no task; it was found by its worktree and marked delivered.
  EXPECT_EQ(service().registry().tasks.lock()->at(task.id).status, TaskStatus::Delivered);
}

TEST_F(WorktreeCommandsTest, AfterARestartTheLastCommitIsRestoredAndOnlyThenCleaned) {
  repo_.write("README.md", "checkpointed\n");
  git_in(repo_.work(), {"add", "README.md"});
  // git stash create writes a commit of the changed tree and prints its hash, but stores no ref
  // and leaves the files alone. It needs an identity like any other commit.
  const std::string tree_commit =
      git_in(repo_.work(), {"-c", "user.name=t", "-c", "user.email=t@e", "stash", "create"});
  // Puts README.md back to its committed text, so that the restore has something to bring back.
  git_in(repo_.work(), {"reset", "-q", "--hard"});
  // The hash was read from git's output, so its last character, the newline, is cut off. No
  // checkpoint ids are set, which is why the report says "last".
  const AgentTask task = planted(
      [&](AgentTask& t) { t.last_checkpoint_sha = tree_commit.substr(0, tree_commit.size() - 1); });
  // Untracked and absent from the checkpoint, so restoring the tree does not touch it; the clean
  // that follows is what removes it.
  repo_.write("new.txt", "made since\n");
  const std::string report = restore_full(task, false);
  // Taking 40 characters keeps a full SHA-1 hash and drops the newline after it.
  EXPECT_EQ(
      report,
      "restored checkpoint last (tree " +
          git_in(repo_.work(), {"rev-parse", *task.last_checkpoint_sha + "^{tree}"}).substr(0, 40) +
          ") at " + root() + "; cleaned: Removing new.txt");
  EXPECT_EQ(repo_.read("README.md"), "checkpointed\n");

  // A checkpoint that cannot be restored cleans nothing either.
  const AgentTask broken = planted([&](AgentTask& t) { t.last_checkpoint_sha = "0123abcd"; });
  // An untracked file is what a clean would delete, so its survival shows that the clean did not
  // run.
  repo_.write("mine.txt", "kept\n");
  EXPECT_TRUE(restore_full(broken, false).starts_with("checkpoint restore skipped: "));
  EXPECT_EQ(repo_.read("mine.txt"), "kept\n");
}

TEST_F(WorktreeCommandsTest, PruningLeavesForeignPathsAloneAndReportsAFailedRemoval) {
  // Inside the workspace but outside the .zelk/worktrees area: the fence would allow it, so the
  // area rule is what protects it from pruning.
  const std::string elsewhere = temp_.path().string() + "/elsewhere";
  fs::create_directories(elsewhere);
  const AgentTask outside = planted([&](AgentTask& t) {
    t.environment = TaskEnvironment::Worktree;
    t.worktree_path = elsewhere;
  });
  // Pruning was asked for, yet the report has no prune part: a path outside the area is skipped
  // without an error.
  EXPECT_EQ(restore_full(outside, true), "no checkpoint; leaving tree as-is");
  EXPECT_TRUE(fs::exists(elsewhere));

  // Inside the area this time, but git knows no such worktree, so the removal is tried and git's
  // refusal is added to the report.
  const std::string unknown = root() + "/.zelk/worktrees/task-unknown";
  const AgentTask stale = planted([&](AgentTask& t) {
    t.environment = TaskEnvironment::Worktree;
    t.worktree_path = unknown;
    t.worktree_branch = "zelk/task/unknown";
  });
  const std::string report = restore_full(stale, true);
  EXPECT_TRUE(report.starts_with("no checkpoint; leaving tree as-is; worktree prune: git failed: "))
      << report;
  // The task keeps its worktree environment, since the removal did not succeed.
  EXPECT_EQ(service().registry().tasks.lock()->at(stale.id).environment, TaskEnvironment::Worktree);
}

// The repository is an open workspace of the core service, beside a second one that keeps
// the fence up once the first is closed.
class WorktreeFenceTest : public testing::TaskServiceTest {
 protected:
  // Attaches a core store in place of the base set-up, since workspaces are created and closed
  // through the core service here.
  void SetUp() override {
    ASSERT_TRUE(zelk::testing::attach_core_store(*services_, data_.path()));
    auto repo = core::create_workspace(*core_, "repo", repo_.work().string());
    ASSERT_TRUE(repo) << repo.error();
    repo_handle_ = repo->handle;
    ASSERT_TRUE(core::create_workspace(*core_, "other", other_.path().string()));
  }
  // What a model's write into the worktree gets.
  std::expected<fs::path, std::string> model_write(const std::string& worktree) {
    // Nothing is written; the policy's verdict on a path that does not exist yet is enough.
    return core_->services().path_policy().resolve_allowed_path(worktree + "/new.txt",
                                                                services::PathCheckMode::Strict);
  }
  // The worktree must exist, as fs::canonical throws on a missing path; the file does not, so its
  // name is added afterwards.
  std::string denied(const std::string& worktree) {
    return std::string(services::kPathDeniedPrefix) +
           (fs::canonical(worktree) / "new.txt").string();
  }

  zelk::testing::TempFolder temp_, other_;
  zelk::testing::GitFixture repo_{temp_.path()};
  std::string repo_handle_;
};

TEST_F(WorktreeFenceTest, ATasksWorktreeIsFencedWithItsWorkspace) {
  const AgentTask task = *read_agent_task(
      ok(create_task(service(), {{"primary_root", repo_.work().string()}})));
  ASSERT_TRUE(task.worktree_path);
  EXPECT_TRUE(model_write(*task.worktree_path));

  // The worktree stays on disk, so the denial below comes from the change of roots and not from a
  // missing folder.
  ASSERT_TRUE(core::close_workspace(*core_, repo_handle_));
  EXPECT_EQ(model_write(*task.worktree_path).error(), denied(*task.worktree_path));
}

// The workspace closes after the new task's root was checked and before its worktree is
// made: the worktree still comes, but the fence never takes it in.
TEST_F(WorktreeFenceTest, AWorkspaceClosedWhileATaskIsMadeLeavesNoRootBehind) {
  bool closed = false;
  core_->services().path_policy().set_root_checked_hook([&](const services::CheckedRoot&) {
    // Later root checks call the hook again; exchange returns the previous value, so the workspace
    // is closed on the first call alone.
    if (std::exchange(closed, true)) return;
    ASSERT_TRUE(core::close_workspace(*core_, repo_handle_));
  });
  const AgentTask task = *read_agent_task(
      ok(create_task(service(), {{"primary_root", repo_.work().string()}})));
  // The hook holds a reference to the local closed, so it has to be removed before this test
  // returns.
  core_->services().path_policy().set_root_checked_hook(nullptr);
  // Without this the test could pass with the hook never called and the workspace still open while
  // the task was made.
  ASSERT_TRUE(closed);
  ASSERT_TRUE(task.worktree_path);
  ASSERT_TRUE(fs::is_directory(*task.worktree_path));
  EXPECT_EQ(model_write(*task.worktree_path).error(), denied(*task.worktree_path));
  // Just the second workspace is left: neither the repository nor the new worktree stayed behind
  // as a root.
  EXPECT_EQ(core_->services().path_policy().allowed_roots(),
            std::vector<fs::path>{fs::canonical(other_.path())});
}

}  // namespace
}  // namespace zelk::tasks
