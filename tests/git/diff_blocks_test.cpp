// Diff fences pulled out of model text and named after the file they change.
#include "git/diff_blocks.h"

#include <gtest/gtest.h>

namespace zelk::git {
namespace {

TEST(ExtractDiffBlocks, FindsClosedDiffAndPatchFencesInOrder) {
  const std::string text =
      "Intro\n```rust\nfn main() {}\n```\n"
      "```diff\n--- a/src/a.rs\n+++ b/src/a.rs\n@@ -1 +1 @@\n-a\n+b\n```\n"
      "then a patch\n```patch title\n@@ -2 +2 @@\n-c\n+d\n```\n"
      "```diff\n   \n```\n"
      "```diff\n--- /dev/null\n+++ b/src/new.rs\n@@ -0,0 +1 @@\n+x\n```\n";
  const auto blocks = extract_diff_blocks(text);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0],
            (DiffBlock{"b0", "src/a.rs", "--- a/src/a.rs\n+++ b/src/a.rs\n@@ -1 +1 @@\n-a\n+b"}));
  // The rest of the opener line belongs to the body; a block without file lines is numbered
  // by its place among the blocks found (the blank one took none).
  EXPECT_EQ(blocks[1], (DiffBlock{"b1", "patch_2.diff", "title\n@@ -2 +2 @@\n-c\n+d"}));
  EXPECT_EQ(blocks[2].id, "b2");
  EXPECT_EQ(blocks[2].file_path, "src/new.rs");
}

TEST(ExtractDiffBlocks, UnclosedFencesBareDiffsAndOtherLanguagesGiveNothing) {
  EXPECT_TRUE(extract_diff_blocks("--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n").empty());
  EXPECT_TRUE(extract_diff_blocks("```python\nprint(1)\n```").empty());
  // An unclosed fence hides everything after it.
  EXPECT_TRUE(extract_diff_blocks("```diff\n--- a/x\n+++ b/x ```").empty());
  EXPECT_TRUE(extract_diff_blocks("```diff\n+++ b/x\n``diff\n```patch\n+++ b/y").size() == 1);
  // A blank block takes no position.
  const auto blocks = extract_diff_blocks("```diff\n\n```\n```diff\n@@ -1 +1 @@\n+x\n```");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].id, "b0");
  EXPECT_EQ(blocks[0].file_path, "patch_1.diff");
  // A repeated opener inside the body is dropped once.
  const auto doubled = extract_fenced_diffs("```diff ```diff\n+++ b/y\n```");
  ASSERT_EQ(doubled.size(), 1u);
  EXPECT_EQ(doubled[0].raw, "+++ b/y");
}

TEST(DiffTargetPath, TakesTheFirstFileLineOfEitherSide) {
  struct Case {
    std::string diff;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"--- a/old.rs\n+++ b/new.rs\n", "old.rs"},
      {"--- /dev/null\r\n+++ b/src/new.rs\r\n", "src/new.rs"},
      {"+++ /dev/null\n--- a/gone.rs\n", "gone.rs"},
      {"--- plain.txt\t2024-01-01 10:00\n", "plain.txt\t2024-01-01 10:00"},
      {"  +++ b/indented.rs  \n", "indented.rs"},
      {"@@ -1 +1 @@\n-a\n+b\n", std::nullopt},
      {"--- /dev/null\n+++ /dev/null\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(diff_target_path(c.diff), c.path) << c.diff;
}

}  // namespace
}  // namespace zelk::git
