// Task slugs, branches and worktree folders, and the check that keeps worktree paths inside
// the isolation area.
#include "tasks/worktree_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::tasks {
namespace {

TEST(WorktreeNamingTest, TheSlugIsTheFirstEightCharactersOfTheIdWithoutHyphensInLowerCase) {
  const std::string id = "3F2A9C1E-7B4D-4C2A-9E1F-00AA11BB22CC";
  EXPECT_EQ(slugify_for_branch(id), "3f2a9c1e");
  EXPECT_EQ(task_branch_name(id), "zelk/task/3f2a9c1e");
  EXPECT_EQ(worktree_path_for(id, "/work/app"), "/work/app/.zelk/worktrees/task-3f2a9c1e");
  EXPECT_EQ(worktree_path_for(id, "/work/app/"), "/work/app/.zelk/worktrees/task-3f2a9c1e");
  // Ids that agree on their first eight characters share a worktree.
  EXPECT_EQ(slugify_for_branch("3f2a-9c1e-0000"), slugify_for_branch("3f2a9c1e-ffff"));
  EXPECT_EQ(slugify_for_branch("a-b"), "ab");
  EXPECT_EQ(slugify_for_branch("ÄÖÜ-ßéèêë-x"), "ÄÖÜßéèêë");  // characters, not bytes
}

TEST(WorktreeNamingTest, OnlyPathsInsideTheIsolationAreaPass) {
  const std::string root = "/work/app";
  const std::string area = "/work/app/.zelk/worktrees";
  for (const std::string& candidate : std::vector<std::string>{
           area + "/task-ab12cd34", area, area + "/", "/work//app/.zelk//worktrees/./task-ab12cd34",
           area + "/task-ab12cd34/sub"}) {
    auto checked = resolve_task_worktree_path(root, candidate);
    ASSERT_TRUE(checked) << candidate << ": " << checked.error();
    EXPECT_EQ(*checked, candidate);
  }
  for (const std::string& candidate : std::vector<std::string>{
           "/work/app/.zelk/worktrees-old/x", area + "/task-x/../../escape", area + "/..",
           ".zelk/worktrees/task-x", "/work/app", "/work/app\\.zelk\\worktrees\\task-x",
           "/work/App/.zelk/worktrees/x"}) {
    auto checked = resolve_task_worktree_path(root, candidate);
    ASSERT_FALSE(checked) << candidate;
    EXPECT_EQ(checked.error(),
              "worktree_not_in_isolation_area: " + candidate + " must be under " + area);
  }
}

TEST(WorktreeNamingTest, ABlankRootAndANulAreRefusedFirst) {
  EXPECT_EQ(resolve_task_worktree_path("  \t", "/x").error(), "primary_root is empty");
  EXPECT_EQ(resolve_task_worktree_path("/r", std::string("/r/.zelk/worktrees/a\0b", 22)).error(),
            "path contains NUL");
  // A task id that climbs out gives a folder the check refuses.
  EXPECT_FALSE(resolve_task_worktree_path("/r", worktree_path_for("../../x", "/r")));
}

}  // namespace
}  // namespace zelk::tasks
