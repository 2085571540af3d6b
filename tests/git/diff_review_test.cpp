// Hunks with their file headers, patches rebuilt from accepted hunks, and their apply.
#include "git/diff_review.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/git_fixture.h"
#include "support/temp_folder.h"

namespace zelk::git {
namespace {

namespace fs = std::filesystem;

// Four hunks in two files: ids 0 and 1 belong to x.txt, 2 and 3 to y.txt. The first line stands
// before any file and must end up in no header. Only x.txt has an index line, so the two headers
// differ in more than their paths.
const std::string kTwoFiles =
    "commit message line\n"
    "diff --git a/x.txt b/x.txt\nindex 1..2 100644\n--- a/x.txt\n+++ b/x.txt\n"
    "@@ -1 +1 @@\n-a\n+b\n@@ -5 +5 @@\n-c\n+d\n"
    "diff --git a/y.txt b/y.txt\n--- a/y.txt\n+++ b/y.txt\n"
    "@@ -1 +1 @@\n-e\n+f\n@@ -9 +9 @@\n-g\n+h\n";

// The id is the hunk's place in the whole diff and does not start again at y.txt, which is why one
// list of numbers is enough to choose hunks from several files.
TEST(ParseUnifiedDiff, NumbersHunksAcrossFilesAndKeepsEachFilesHeader) {
  const auto entries = parse_unified_diff(kTwoFiles);
  ASSERT_EQ(entries.size(), 4u);
  const std::string x = "diff --git a/x.txt b/x.txt\nindex 1..2 100644\n--- a/x.txt\n+++ b/x.txt";
  const std::string y = "diff --git a/y.txt b/y.txt\n--- a/y.txt\n+++ b/y.txt";
  EXPECT_EQ(entries[0], (DiffHunkEntry{x, "@@ -1 +1 @@", "-a\n+b", 0}));
  EXPECT_EQ(entries[1], (DiffHunkEntry{x, "@@ -5 +5 @@", "-c\n+d", 1}));
  EXPECT_EQ(entries[2], (DiffHunkEntry{y, "@@ -1 +1 @@", "-e\n+f", 2}));
  // The final line feed leaves an empty last line in the body.
  EXPECT_EQ(entries[3], (DiffHunkEntry{y, "@@ -9 +9 @@", "-g\n+h\n", 3}));
  EXPECT_TRUE(parse_unified_diff("").empty());
}

// With no "diff --git" line to mark where a file begins, the header has to come from the --- and
// +++ lines directly above each @@ line.
TEST(ParseUnifiedDiff, FileLinesWithoutADiffLineAreFoundAboveTheirHunk) {
  const std::string diff =
      "--- a/p.txt\r\n+++ b/p.txt\r\n@@ -1 +1 @@\r\n-1\r\n+2\r\n"
      "--- a/q.txt\r\n+++ b/q.txt\r\n@@ -3 +3 @@\r\n-3\r\n+4";
  const auto entries = parse_unified_diff(diff);
  ASSERT_EQ(entries.size(), 2u);
  // Lines are split at the line feed alone, so each keeps its carriage return, the last line of a
  // header included.
  EXPECT_EQ(entries[0].file_header, "--- a/p.txt\r\n+++ b/p.txt\r");
  EXPECT_EQ(entries[0].hunk_header, "@@ -1 +1 @@\r");
  // The second file's lines trail the first hunk's body; the backward scan still finds them.
  EXPECT_EQ(entries[0].body, "-1\r\n+2\r\n--- a/q.txt\r\n+++ b/q.txt\r");
  EXPECT_EQ(entries[1].file_header, "--- a/q.txt\r\n+++ b/q.txt\r");
  // This diff has no final line feed, so the last body gains no empty line, unlike hunk 3 of
  // kTwoFiles.
  EXPECT_EQ(entries[1].body, "-3\r\n+4");

  // The JSON row carries id, hunk header and body but not the file header.
  const auto hunks = parse_diff_hunks(diff);
  ASSERT_EQ(hunks.size(), 2u);
  EXPECT_EQ(diff_hunk_json(hunks[1]),
            nlohmann::json({{"body", "-3\r\n+4"}, {"hunk_header", "@@ -3 +3 @@\r"}, {"id", 1}}));
}

TEST(BuildFilePatch, RegroupsAcceptedHunksUnderTheirHeaders) {
  // The body of hunk 1 is "-c\n+d" without a line feed at its end; the patch supplies one, since a
  // patch must end in a complete line.
  EXPECT_EQ(build_file_patch(kTwoFiles, {1}),
            "diff --git a/x.txt b/x.txt\nindex 1..2 100644\n--- a/x.txt\n+++ b/x.txt\n"
            "@@ -5 +5 @@\n-c\n+d\n");
  // Ids come out in the order of the diff, not of the list: {3, 0} puts x.txt first. An empty line
  // parts the two files, while hunk 3, whose body already ends in a line feed, does not get a
  // second one.
  EXPECT_EQ(build_file_patch(kTwoFiles, {3, 0}),
            "diff --git a/x.txt b/x.txt\nindex 1..2 100644\n--- a/x.txt\n+++ b/x.txt\n"
            "@@ -1 +1 @@\n-a\n+b\n\n"
            "diff --git a/y.txt b/y.txt\n--- a/y.txt\n+++ b/y.txt\n@@ -9 +9 @@\n-g\n+h\n");
  // When no id matches, the refusal text itself is returned in place of a patch, so a caller has
  // to compare against it before using the result. build_selected_patch gives the empty text in
  // that case.
  EXPECT_EQ(build_file_patch(kTwoFiles, {7}), kSelectHunkRefusal);
}

TEST(SelectedPatches, CountOnlyHunksThatExistAndWholeDiffsWhenAsked) {
  // A mode change has no @@ line, so there is no id to accept; only the last field of the
  // selection can bring it in.
  const std::string mode_only = "diff --git a/s b/s\nold mode 100644\nnew mode 100755\n";
  const std::vector<DiffSelection> selections = {
      {"b0", "x.txt", kTwoFiles, {0, 0, 9}, false},  // 0 listed twice counts twice
      {"b1", "s", mode_only, {}, true},              // no hunks: whole, counted once
      {"b2", "s", mode_only, {}, false},             // no hunks, not asked: nothing
      {"b3", "x.txt", kTwoFiles, {}, false},         // nothing accepted
      {"b4", "x.txt", kTwoFiles, {42}, false},       // only ids that do not exist
  };
  EXPECT_EQ(build_selected_patch(selections[1]), mode_only);
  EXPECT_EQ(build_selected_patch(selections[2]), "");
  EXPECT_EQ(build_selected_patch(selections[4]), "");
  const auto count = group_selected_hunks(selections);
  // b0 gives 2, as id 0 counts twice and 9 does not exist, and b1 gives 1 for its whole diff: 3
  // hunks. Only those two selections yield a patch.
  EXPECT_EQ(count.hunks, 3u);
  EXPECT_EQ(count.patches, 2u);
}

class ApplySelectedTest : public ::testing::Test {
 protected:
  // The order of these members matters: repo_ is built inside root_'s folder, so root_ must be
  // constructed first and destroyed last.
  zelk::testing::TempFolder root_;
  zelk::testing::GitFixture repo_{root_.path()};
};

TEST_F(ApplySelectedTest, AppliesAcceptedHunksAndReportsEachFileOnce) {
  repo_.write("n.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n");
  const std::string diff =
      "--- a/n.txt\n+++ b/n.txt\n@@ -1,3 +1,3 @@\n-1\n+one\n 2\n 3\n"
      "@@ -7,3 +7,3 @@\n 7\n 8\n-9\n+nine\n";
  // b1 leaves its path empty and README.md is still reported, so the affected paths are read from
  // the patch and not from the selection. b2 accepts nothing and is passed over without making the
  // call fail.
  const std::vector<DiffSelection> selections = {
      {"b0", "n.txt", diff, {1}, false},
      {"b1", "", "--- a/README.md\n+++ b/README.md\n@@ -1 +1 @@\n-hello\n+hi\n", {0}, false},
      {"b2", "", diff, {}, false},
  };
  const auto result = apply_selected_hunks(selections, repo_.work(), {});
  // The paths are in sorted order, not in the order applied: n.txt belongs to the first selection
  // but comes after README.md.
  EXPECT_EQ(diff_apply_result_json(result),
            nlohmann::json({{"affected_paths", {"README.md", "n.txt"}},
                            {"message", "Applied 2 file(s)"},
                            {"ok", true}}));
  EXPECT_EQ(repo_.read("n.txt"), "1\n2\n3\n4\n5\n6\n7\n8\nnine\n");
  EXPECT_EQ(repo_.read("README.md"), "hi\n");
}

TEST_F(ApplySelectedTest, StopsAtTheFirstFailureKeepingEarlierPatches) {
  const std::vector<DiffSelection> selections = {
      {"b0", "", "--- a/README.md\n+++ b/README.md\n@@ -1 +1 @@\n-hello\n+hi\n", {0}, false},
      {"b1", "", "--- a/shared.txt\n+++ b/shared.txt\n@@ -1 +1 @@\n-nope\n+x\n", {0}, false},
      {"b2", "", "--- a/src/lib.txt\n+++ b/src/lib.txt\n@@ -1 +1 @@\n-one\n+1\n", {0}, false},
  };
  const auto result = apply_selected_hunks(selections, repo_.work(), {});
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.message.starts_with("patch b1: Apply failed: ")) << result.message;
  // Nothing is rolled back: README.md keeps the change from b0 and is still reported along with
  // the failure, while the files of b1 and b2 keep their text.
  EXPECT_EQ(result.affected_paths, std::vector<std::string>{"README.md"});
  EXPECT_EQ(repo_.read("README.md"), "hi\n");
  EXPECT_EQ(repo_.read("shared.txt"), "base\n");
  EXPECT_EQ(repo_.read("src/lib.txt"), "one\ntwo\nthree\n");
}

TEST_F(ApplySelectedTest, RefusesWhenNothingIsSelectedAndCountsDeletionsAsPatches) {
  // The diff has a hunk but no id is accepted, so the answer is the fixed refusal text rather than
  // a success that applied nothing.
  const auto refused =
      apply_selected_hunks({{"b0", "", "@@ -1 +1 @@\n-a\n+b\n", {}, false}}, repo_.work(), {});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, kSelectHunkRefusal);

  const std::string deletion =
      "diff --git a/shared.txt b/shared.txt\ndeleted file mode 100644\n--- a/shared.txt\n"
      "+++ /dev/null\n@@ -1 +0,0 @@\n-base\n";
  const auto deleted = apply_selected_hunks({{"b0", "", deletion, {0}, false}}, repo_.work(), {});
  EXPECT_TRUE(deleted.ok) << deleted.message;
  // The new side of a deletion is /dev/null, which gives no path to report. With affected_paths
  // empty, the message counts patches instead of files.
  EXPECT_EQ(deleted.message, "Applied 1 patch(es)");
  EXPECT_TRUE(deleted.affected_paths.empty());
  EXPECT_FALSE(fs::exists(repo_.work() / "shared.txt"));
}

}  // namespace
}  // namespace zelk::git
