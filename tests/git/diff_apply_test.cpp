// git apply against real repositories, with backups beside the changed files; fake git
// programs where a real one cannot be made to fail half-way or hang.
#include "git/diff_apply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <fstream>

#include "support/fake_program.h"
#include "support/git_fixture.h"
#include "support/temp_folder.h"

namespace zelk::git {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// src/lib.txt holds "one\ntwo\nthree\n" in the fixture.
const std::string kLibDiff =
    "diff --git a/src/lib.txt b/src/lib.txt\n--- a/src/lib.txt\n+++ b/src/lib.txt\n"
    "@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n";

class DiffApplyTest : public ::testing::Test {
 protected:
  // A git stand-in that runs `script` (sh) in the work folder.
  std::string script_git(const std::string& script) {
    const auto path = root_.path() / "script-git";
    // The temporary stream is closed at the end of this statement, so the script is fully written
    // before it can be run. A second call overwrites the first script.
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  // Looks for leftover diff files by name prefix in the folder TMPDIR names, so that variable must
  // be set when this runs.
  bool temp_diffs_left() const {
    for (const auto& entry : fs::directory_iterator(getenv("TMPDIR"))) {
      if (entry.path().filename().string().starts_with("zelk-agent-chat-")) return true;
    }
    return false;
  }

  zelk::testing::TempFolder root_;
  // Built from root_, so root_ has to stay declared before it.
  zelk::testing::GitFixture repo_{root_.path()};
  DiffApplyOptions options_;
};

TEST_F(DiffApplyTest, CheckModeValidatesWithoutChangingAnything) {
  EXPECT_EQ(validate_diff(kLibDiff, repo_.work(), options_), "Diff is valid");
  EXPECT_EQ(repo_.read("src/lib.txt"), "one\ntwo\nthree\n");

  const std::string stale = "--- a/src/lib.txt\n+++ b/src/lib.txt\n@@ -1 +1 @@\n-zzz\n+y\n";
  auto refused = validate_diff(stale, repo_.work(), options_);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("patch does not apply"), std::string::npos) << refused.error();
  // Git ends its message with a line feed, which is trimmed before the text is returned.
  EXPECT_FALSE(refused.error().ends_with("\n"));
  EXPECT_EQ(repo_.read("src/lib.txt"), "one\ntwo\nthree\n");
  EXPECT_FALSE(temp_diffs_left());
}

TEST_F(DiffApplyTest, GitsMessagesFollowTheLabelOrStandInForAnEmptyError) {
  zelk::testing::FakePrograms fakes(root_.path() / "bin");
  struct Case {
    zelk::testing::FakeProgramSpec spec;
    bool check;
    std::expected<std::string, std::string> expected;
  };
  // The last row has an error text of blanks only. It counts as empty, so the ordinary output is
  // reported in its place; with both empty, a fixed message is used that differs between checking
  // and applying.
  const Case cases[] = {
      {{"git", "", "warning: squelched\n", 0}, true, "Diff is valid: warning: squelched"},
      {{"git", " applied it \n", "", 0}, false, "Diff applied: applied it"},
      {{"git", "", "", 1}, true, std::unexpected("Diff validation failed")},
      {{"git", "", "", 1}, false, std::unexpected("git apply failed")},
      {{"git", "out only\n", "  \n", 1}, false, std::unexpected("out only")},
  };
  for (const auto& c : cases) {
    options_.git_program = fakes.add(c.spec).string();
    EXPECT_EQ(run_git_apply(kLibDiff, repo_.work(), c.check, options_), c.expected);
    const auto args = fakes.last_args("git");
    ASSERT_TRUE(args);
    // The runner's own options come first; the command follows them as given.
    const auto apply = std::find(args->begin(), args->end(), "apply");
    // Both asserts guard the dereference below: "apply" must be present and must have an argument
    // after it.
    ASSERT_NE(apply, args->end());
    ASSERT_NE(apply + 1, args->end());
    // Checks both directions: "--check" directly follows "apply" when validating, and something
    // else does when applying.
    EXPECT_EQ(*(apply + 1) == "--check", c.check);
  }
}

TEST_F(DiffApplyTest, AnEmptyDiffRunsNoGit) {
  zelk::testing::FakePrograms fakes(root_.path() / "bin");
  options_.git_program = fakes.add({"git"}).string();
  EXPECT_EQ(run_git_apply(" \n\t\n", repo_.work(), false, options_),
            std::unexpected("Diff is empty"));
  // The same refusal passes through the backup path, which only puts "Apply failed: " in front.
  EXPECT_EQ(apply_diff_with_backup(std::nullopt, "\n", repo_.work(), options_),
            std::unexpected("Apply failed: Diff is empty"));
  // No recorded arguments means the fake was never started.
  EXPECT_FALSE(fakes.last_args("git"));
}

TEST_F(DiffApplyTest, ApplyBacksUpChangedFilesAndListsEachTargetOnce) {
  // Two sections of the same file, and a new file that gets no backup.
  const std::string diff =
      "--- a/src/n.txt\n+++ b/src/n.txt\n@@ -1,2 +1,2 @@\n-1\n+one\n 2\n"
      "@@ -8,2 +8,2 @@\n 8\n-9\n+nine\n"
      "--- /dev/null\n+++ b/src/new.txt\n@@ -0,0 +1 @@\n+new\n";
  repo_.write("src/n.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n");
  auto applied = apply_diff_with_backup(std::nullopt, diff, repo_.work(), options_);
  ASSERT_TRUE(applied) << applied.error();
  // The file with two hunks is listed once, and git's message comes after the targets as the last
  // element.
  EXPECT_EQ(*applied, (std::vector<std::string>{"src/n.txt", "src/new.txt", "Diff applied"}));
  EXPECT_EQ(repo_.read("src/n.txt"), "one\n2\n3\n4\n5\n6\n7\n8\nnine\n");
  // The backup replaces the extension and holds the text from before the apply.
  EXPECT_EQ(repo_.read("src/n.backup"), "1\n2\n3\n4\n5\n6\n7\n8\n9\n");
  EXPECT_EQ(repo_.read("src/new.txt"), "new\n");
  EXPECT_FALSE(fs::exists(repo_.work() / "src/new.backup"));
}

TEST_F(DiffApplyTest, ModelDiffsApplyWithoutAFinalLineFeedOrEndingInABlankContextLine) {
  // Fence bodies come trimmed; the last line of a hunk may be the context line of an empty
  // line, a lone blank.
  repo_.write("gap.txt", "x\n\n");
  // The first diff stops right after "+3" with no line feed. In the second, the header promises
  // two old lines, "x" and an empty one; trimming the closing blank line would leave only one, and
  // the hunk would no longer match its header.
  const std::string cases[] = {
      "--- a/src/lib.txt\n+++ b/src/lib.txt\n@@ -3 +3 @@\n-three\n+3",
      "--- a/gap.txt\n+++ b/gap.txt\n@@ -1,2 +1,2 @@\n-x\n+y\n \n",
  };
  for (const auto& diff : cases) {
    auto applied = apply_diff_with_backup(std::nullopt, diff, repo_.work(), options_);
    EXPECT_TRUE(applied) << applied.error();
  }
  EXPECT_EQ(repo_.read("src/lib.txt"), "one\ntwo\n3\n");
  EXPECT_EQ(repo_.read("gap.txt"), "y\n\n");
}

TEST_F(DiffApplyTest, NewSidePathsWithAndWithoutThePrefix) {
  // The carriage return and the "b/" prefix are stripped, /dev/null and the old side are skipped,
  // and the result is sorted with z.rs listed once.
  EXPECT_EQ(diff_new_side_paths("+++ b/z.rs\r\n+++ a.rs\n+++ /dev/null\n  +++ b/z.rs\n--- a/q\n"),
            (std::vector<std::string>{"a.rs", "z.rs"}));
  EXPECT_EQ(backup_path_for(std::nullopt, "/w", "src/main.rs"), fs::path("/w/src/main.backup"));
  // A given backup folder takes the place of the work folder. With no extension to replace,
  // ".backup" is appended.
  EXPECT_EQ(backup_path_for(fs::path("/b"), "/w", "Makefile"), fs::path("/b/Makefile.backup"));
  // A leading dot does not start an extension, so the name stays whole; replacing from the dot
  // would leave just ".backup".
  EXPECT_EQ(backup_path_for(std::nullopt, "/w", ".env"), fs::path("/w/.env.backup"));
}

TEST_F(DiffApplyTest, AFailedApplyRestoresEveryBackedUpTarget) {
  repo_.write("src/a.rs", "old rs\n");
  repo_.write("src/a.ts", "old ts\n");
  // A git that breaks both files and then fails, as a killed or half-done apply would.
  options_.git_program = script_git(
      "echo broken > src/a.rs; echo broken > src/a.ts; echo 'error: it broke' >&2; exit 1");
  const std::string diff =
      "--- a/src/a.rs\n+++ b/src/a.rs\n@@ -1 +1 @@\n-old rs\n+x\n"
      "--- a/src/a.ts\n+++ b/src/a.ts\n@@ -1 +1 @@\n-old ts\n+y\n";
  EXPECT_EQ(apply_diff_with_backup(std::nullopt, diff, repo_.work(), options_),
            std::unexpected("Apply failed: error: it broke"));
  // Two targets that share a stem each had a backup of their own.
  EXPECT_EQ(repo_.read("src/a.rs"), "old rs\n");
  // a.rs and a.ts both map to a.backup. Had the second overwritten the first, one file would come
  // back with the other's text.
  EXPECT_EQ(repo_.read("src/a.ts"), "old ts\n");
  // A restore also removes its backups, under the plain and the numbered name alike.
  EXPECT_FALSE(fs::exists(repo_.work() / "src/a.backup"));
  EXPECT_FALSE(fs::exists(repo_.work() / "src/a.1.backup"));
}

TEST_F(DiffApplyTest, AUserFileCarryingTheBackupNameIsNeverReplacedOrDeleted) {
  repo_.write("src/lib.backup", "the user's own file\n");
  auto applied = apply_diff_with_backup(std::nullopt, kLibDiff, repo_.work(), options_);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(repo_.read("src/lib.backup"), "the user's own file\n");
  // With lib.backup taken, the next free name gets a number before the extension.
  EXPECT_EQ(repo_.read("src/lib.1.backup"), "one\ntwo\nthree\n");

  // On failure the restore removes only the backup it made.
  options_.git_program = script_git("echo broken > src/lib.txt; exit 1");
  EXPECT_EQ(apply_diff_with_backup(std::nullopt, kLibDiff, repo_.work(), options_),
            std::unexpected("Apply failed: git apply failed"));
  // The restore returns the text from just before this call, so the change applied by the first
  // call stays.
  EXPECT_EQ(repo_.read("src/lib.txt"), "one\nTWO\nthree\n");
  EXPECT_EQ(repo_.read("src/lib.backup"), "the user's own file\n");
  EXPECT_EQ(repo_.read("src/lib.1.backup"), "one\ntwo\nthree\n");
  // With lib.backup and lib.1.backup both taken, this call's backup would have been lib.2.backup,
  // gone again after the restore.
  EXPECT_FALSE(fs::exists(repo_.work() / "src/lib.2.backup"));

  // A file the diff itself creates is not taken as a backup name either.
  options_ = {};
  repo_.write("src/b.txt", "b\n");
  const std::string creates =
      "--- a/src/b.txt\n+++ b/src/b.txt\n@@ -1 +1 @@\n-b\n+B\n"
      "--- /dev/null\n+++ b/src/b.backup\n@@ -0,0 +1 @@\n+made by the diff\n";
  applied = apply_diff_with_backup(std::nullopt, creates, repo_.work(), options_);
  ASSERT_TRUE(applied) << applied.error();
  // b.backup is free when the backup is made, yet it is a target of the diff. A backup placed
  // there would stand in the way of the file git has to create.
  EXPECT_EQ(repo_.read("src/b.backup"), "made by the diff\n");
  EXPECT_EQ(repo_.read("src/b.1.backup"), "b\n");
}

TEST_F(DiffApplyTest, UnsafeTargetsAreRefusedBeforeAnyBackupOrGit) {
  zelk::testing::FakePrograms fakes(root_.path() / "bin");
  options_.git_program = fakes.add({"git"}).string();
  fs::create_directories(root_.path() / "outside");
  std::ofstream(root_.path() / "outside" / "f.txt") << "outside\n";
  fs::create_directory_symlink(root_.path() / "outside", repo_.work() / "linked");

  const std::string outside = (root_.path() / "outside" / "f.txt").string();
  struct Case {
    std::string target;
  };
  // These are a climb out of the folder, an absolute path left once "b/" is stripped, a climb
  // hidden behind src/, and a path that looks inside until the link is resolved.
  const Case cases[] = {
      {"../outside/f.txt"}, {outside}, {"src/../../outside/f.txt"}, {"linked/f.txt"}};
  for (const auto& c : cases) {
    // The valid target first: nothing may be backed up before the bad one is seen.
    const std::string diff = "+++ b/README.md\n@@ -1 +1 @@\n-hello\n+x\n+++ b/" + c.target +
                             "\n@@ -1 +1 @@\n-outside\n+x\n";
    EXPECT_EQ(apply_diff_with_backup(std::nullopt, diff, repo_.work(), options_),
              std::unexpected("Unsafe path in diff: " + c.target));
  }
  EXPECT_FALSE(fakes.last_args("git"));
  EXPECT_FALSE(fs::exists(repo_.work() / "README.backup"));
  // Exactly one entry shows that no backup was written beside the outside file.
  EXPECT_EQ(std::vector<fs::path>({root_.path() / "outside" / "f.txt"}),
            std::vector<fs::path>(fs::directory_iterator(root_.path() / "outside"), {}));
}

TEST_F(DiffApplyTest, AHungGitApplyIsKilledAtTheTimeOutAndTheBackupsComeBack) {
  zelk::testing::FakePrograms fakes(root_.path() / "bin");
  zelk::testing::FakeProgramSpec spec{"git"};
  // The sleep is far longer than the 300 ms limit, so the call can return early only by ending the
  // process.
  spec.sleep_seconds = 30;
  options_.git_program = fakes.add(spec).string();
  options_.timeout = 300ms;
  auto result = apply_diff_with_backup(std::nullopt, kLibDiff, repo_.work(), options_);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Apply failed: ")) << result.error();
  EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
  // A timeout is handled like any failed apply: the backup made before git started is restored and
  // removed.
  EXPECT_FALSE(fs::exists(repo_.work() / "src/lib.backup"));
  EXPECT_FALSE(temp_diffs_left());
}

TEST_F(DiffApplyTest, AMissingFolderMakesNoBackupAndGitCannotStart) {
  auto result = apply_diff_with_backup(std::nullopt, kLibDiff, root_.path() / "nowhere", options_);
  ASSERT_FALSE(result);
  // With no folder there is no file to back up, and the error comes from starting the program, not
  // from git judging the diff.
  EXPECT_TRUE(result.error().starts_with("Apply failed: Failed to run git apply: "))
      << result.error();
}

}  // namespace
}  // namespace zelk::git
