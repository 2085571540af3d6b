/*
 * Checks that containment in a worktree folder is decided on whole, normalised path components, so
 * neither ".." nor a shared text prefix can pass a path off as inside.
 */
#include "conversation/worktree_containment.h"

#include <gtest/gtest.h>

namespace zelk::conversation {
namespace {

TEST(PathCompareKey, JoinsNormalisedComponentsAndKeepsCase) {
  // In the third case the first ".." removes worktrees and the second removes .zelk, leaving
  // /repo/x. A leading ".." in a relative path has nothing to remove and stays.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/Repo/.zelk/worktrees/t1", "/home/u/Repo/.zelk/worktrees/t1"},
      {R"(\home\u\Repo\.zelk\worktrees\t1)", "/home/u/Repo/.zelk/worktrees/t1"},
      {"/repo/.zelk/worktrees/../../x", "/repo/x"},
      {"/repo/./a//b/", "/repo/a/b"},
      {"a/b", "a/b"},
      {"../a", "../a"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(path_compare_key(path), key) << path;
}

TEST(WorktreeContainment, ComparesWholeNormalisedComponents) {
  const std::string root = "/repo/.zelk/worktrees";
  struct Case {
    std::string path;
    bool contained;
  };
  const Case cases[] = {
      {"/repo/.zelk/worktrees/t1", true},
      {"/repo/.zelk/worktrees/t1/", true},
      {"/repo/.zelk/worktrees/a/../t2", true},
      {"/repo/.zelk/worktrees", true},
      {"/repo/.zelk/worktrees/../../x", false},  // climbs out
      {"/repo/.zelk/worktrees-evil", false},     // a sibling sharing the prefix
      {"/repo/.zelk/worktrees-evil/t1", false},
      {"/repo/.zelk/Worktrees/t1", false},  // case matters on Linux
      {"repo/.zelk/worktrees/t1", false},   // relative against absolute
      {"/repo/.zelk", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(worktree_path_contained(root, c.path), c.contained) << c.path;
  }
  // An empty root contains nothing, although as a plain prefix it would match every path.
  EXPECT_FALSE(worktree_path_contained("", "/repo"));
}

}  // namespace
}  // namespace zelk::conversation
