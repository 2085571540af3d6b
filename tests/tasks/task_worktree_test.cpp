// The worktree git runner and worktree creation against real repositories.
#include "tasks/task_worktree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/checked_root.h"
#include "support/git_fixture.h"
#include "support/temp_folder.h"
#include "tasks/task_git.h"

namespace zelk::tasks {
namespace {

namespace fs = std::filesystem;
using zelk::testing::checked_root;
using zelk::testing::git_in;

constexpr const char* kTaskId = "AB12CD34-0000-4000-8000-000000000001";

class TaskWorktreeTest : public ::testing::Test {
 protected:
  std::string root() const { return repo_.work().string(); }
  std::string folder() const { return root() + "/.zelk/worktrees/task-ab12cd34"; }
  std::string worktree_list() { return git_in(repo_.work(), {"worktree", "list"}); }
  std::expected<TaskWorktree, std::string> add(const std::string& root, const std::string& id) {
    return add_task_worktree(checked_root(root), root, id);
  }

  zelk::testing::TempFolder temp_;
  zelk::testing::GitFixture repo_{temp_.path()};
};

TEST_F(TaskWorktreeTest, TheRunnerReportsGitsOwnWords) {
  EXPECT_EQ(run_task_git(checked_root(root()), git_reads({"rev-parse", "--abbrev-ref", "HEAD"})).value(),
            "main\n");
  // A refusal printed on standard output only is reported from there.
  const std::string nothing = run_task_git(checked_root(root()), git_user_acts({"commit", "-m", "x"})).error();
  EXPECT_TRUE(nothing.starts_with("git failed: On branch main\n")) << nothing;
  EXPECT_TRUE(nothing.ends_with("\nnothing to commit, working tree clean")) << nothing;
  EXPECT_TRUE(run_task_git(checked_root(root()), git_reads({"no-such-command"}))
                  .error()
                  .starts_with("git failed: git: "));
  // git cannot start in a folder that is not there, and is tried once.
  const std::string error =
      run_task_git(checked_root(root() + "/missing"), git_reads({"status"})).error();
  EXPECT_EQ(error, "spawn git: working folder " + root() + "/missing: No such file or directory");
}

TEST_F(TaskWorktreeTest, AWorktreeIsAddedOnItsOwnBranchAndReusedOnTheSecondCall) {
  auto made = add(root(), kTaskId);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->path, folder());
  EXPECT_EQ(made->branch, "zelk/task/ab12cd34");
  EXPECT_EQ(made->primary_root, root());
  EXPECT_NE(worktree_list().find(folder()), std::string::npos);
  EXPECT_EQ(git_in(made->path, {"rev-parse", "HEAD"}), git_in(repo_.work(), {"rev-parse", "HEAD"}));

  auto again = add(root(), kTaskId);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path, made->path);
  EXPECT_FALSE(again->checkout_added);
}

// What a repository can carry as content in a worktree's place is neither taken nor wiped:
// another checkout, or a link to another repository.
TEST_F(TaskWorktreeTest, OnlyARegisteredWorktreeIsReused) {
  zelk::testing::TempFolder outside_temp;
  const zelk::testing::GitFixture outside(outside_temp.path());
  fs::create_directories(root() + "/.zelk/worktrees/task-ffffffff");
  std::ofstream(root() + "/.zelk/worktrees/task-ffffffff/.git") << "not a checkout";
  fs::create_directory_symlink(outside.work(), root() + "/.zelk/worktrees/task-eeeeeeee");
  for (const std::string id : {"ffffffff", "eeeeeeee"}) {
    const std::string path = root() + "/.zelk/worktrees/task-" + id;
    auto refused = add(root(), id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error(), not_registered_text(path, root()));
    EXPECT_TRUE(fs::exists(path)) << id;
  }
  EXPECT_EQ(worktree_list().find("task-"), std::string::npos);
  EXPECT_EQ(git_in(outside.work(), {"worktree", "list"}).find("task-"), std::string::npos);

  // An area that is itself a link would put the checkout elsewhere.
  fs::remove_all(root() + "/.zelk");
  fs::create_directories(outside.work() / "area");
  fs::create_directory_symlink(outside.work() / "area", root() + "/.zelk");
  auto elsewhere = add(root(), kTaskId);
  ASSERT_FALSE(elsewhere);
  EXPECT_TRUE(elsewhere.error().starts_with("worktree_not_in_isolation_area: "))
      << elsewhere.error();
  EXPECT_FALSE(fs::exists(outside.work() / "area" / "worktrees"));
}

TEST_F(TaskWorktreeTest, ALeftoverFolderIsWipedAndAnExistingBranchIsAttached) {
  ASSERT_TRUE(add(root(), kTaskId));
  // The folder deleted by hand: the branch stays, and git still lists the worktree.
  fs::remove_all(folder());
  git_in(repo_.work(), {"worktree", "prune"});
  fs::create_directories(folder());
  std::ofstream(folder() + "/stale.txt") << "left behind";
  auto made = add(root(), kTaskId);
  ASSERT_TRUE(made) << made.error();
  EXPECT_FALSE(fs::exists(folder() + "/stale.txt"));
  EXPECT_TRUE(fs::exists(folder() + "/README.md"));
  EXPECT_EQ(git_in(made->path, {"branch", "--show-current"}), "zelk/task/ab12cd34\n");
}

TEST_F(TaskWorktreeTest, OutsideARepositoryBothAttemptsAreReported) {
  zelk::testing::TempFolder plain;
  auto made = add(plain.path().string(), kTaskId);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("git worktree add failed: git failed: fatal: "))
      << made.error();
  EXPECT_NE(made.error().find("; first attempt: git failed: fatal: "), std::string::npos);
  // A task id that climbs out of the area is refused before anything is made.
  auto climbing = add(root(), "../../x");
  ASSERT_FALSE(climbing);
  EXPECT_TRUE(climbing.error().starts_with("worktree_not_in_isolation_area: "));
  EXPECT_FALSE(fs::exists(root() + "/.zelk"));
}

}  // namespace
}  // namespace zelk::tasks
