// Reviewing an agent's diffs against a real repository: blocks and hunks pulled out of a
// message, a check that changes nothing, and applying the whole diff or picked hunks, with
// the workspace as it was whenever an apply fails.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent_fixture.h"
#include "support/git_fixture.h"
#include "support/temp_folder.h"

namespace zelk::agent::testing {
namespace {

namespace fs = std::filesystem;
using zelk::testing::GitFixture;

std::string twelve_lines() {
  std::string out;
  for (int i = 1; i <= 12; ++i) out += "l" + std::to_string(i) + "\n";
  return out;
}

// Two hunks in notes.txt: the first line and the last one.
const std::string kTwoHunks =
    "--- a/notes.txt\n+++ b/notes.txt\n"
    "@@ -1,2 +1,2 @@\n-l1\n+L1\n l2\n"
    "@@ -11,2 +11,2 @@\n l11\n-l12\n+L12\n";
// Its context does not match the file.
const std::string kStale = "--- a/notes.txt\n+++ b/notes.txt\n@@ -1,2 +1,2 @@\n-zz\n+L1\n l2\n";
// No hunks at all: a rename.
const std::string kRename =
    "diff --git a/README.md b/README2.md\nsimilarity index 100%\n"
    "rename from README.md\nrename to README2.md\n";

// Gives each test its own repository with notes.txt committed, so the text from twelve_lines is
// the known starting point. The tests send commands through in_repo, which names that repository
// as the workspace, and then compare the file on disk with a text built by with.
class DiffCommands : public AgentWithoutStore {
 protected:
  void SetUp() override {
    AgentWithoutStore::SetUp();
    repo_ = std::make_unique<GitFixture>(root_.path());
    repo_->commit_file("notes.txt", twelve_lines(), "notes");
  }
  json in_repo(json args) const {
    args["workspace_root"] = repo_->work().string();
    return args;
  }
  std::string notes() const { return repo_->read("notes.txt"); }
  // Changes the first occurrence only, and the text has to contain it: otherwise the position is
  // npos and replace throws.
  static std::string with(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  }

  // Declared before the repository, so it is destroyed after it and the folder outlives its user.
  zelk::testing::TempFolder root_;
  std::unique_ptr<GitFixture> repo_;
};

TEST_F(DiffCommands, ExtractGivesBlocksWithTheirHunks) {
  const std::string message = "Here is the change:\n```diff\n" + kTwoHunks + "```\nDone.";
  const json blocks = ok("agent_diff_extract", {{"content", message}})["blocks"];
  ASSERT_EQ(blocks.size(), 1u) << blocks.dump();
  EXPECT_EQ(blocks[0]["id"], "b0");
  EXPECT_EQ(blocks[0]["file_path"], "notes.txt");
  // The block's text ends before the line break in front of the closing fence, so one is added
  // back to compare.
  EXPECT_EQ(blocks[0]["raw"].get<std::string>() + "\n", kTwoHunks);
  ASSERT_EQ(blocks[0]["hunks"].size(), 2u);
  // Hunk ids count from 0 within the block and are what a caller sends back to pick hunks. The
  // body leaves out the header line.
  EXPECT_EQ(blocks[0]["hunks"][0],
            json({{"id", 0}, {"hunk_header", "@@ -1,2 +1,2 @@"}, {"body", "-l1\n+L1\n l2"}}));
  EXPECT_EQ(blocks[0]["hunks"][1]["id"], 1);

  // The text is the first string among content, message and text.
  EXPECT_EQ(ok("agent_diff_extract", {{"content", 7}, {"message", message}})["blocks"], blocks);
  EXPECT_EQ(ok("agent_diff_extract", {{"text", "no diff here"}}),
            json({{"blocks", json::array()}}));
  // Having no text to look at is an error, while a text without a diff, as above, is an empty
  // list.
  EXPECT_EQ(error("agent_diff_extract", {{"content", 7}}), "content required");
  EXPECT_EQ(error("agent_diff_extract"), "content required");
}

TEST_F(DiffCommands, ValidateChecksWithoutChangingAnything) {
  // The number under diff is passed over and patch is read instead.
  json answer = ok("agent_diff_validate", in_repo({{"diff", 3}, {"patch", kTwoHunks}}));
  EXPECT_EQ(answer["ok"], true);
  EXPECT_TRUE(answer["message"].get<std::string>().starts_with("Diff is valid")) << answer;
  EXPECT_EQ(notes(), twelve_lines());

  // A diff that does not fit is a normal answer with ok false and a message. Only a missing diff
  // text, as in the last check, makes the command itself fail.
  answer = ok("agent_diff_validate", in_repo({{"raw", kStale}}));
  EXPECT_EQ(answer["ok"], false);
  EXPECT_FALSE(answer["message"].get<std::string>().empty());
  EXPECT_EQ(notes(), twelve_lines());

  EXPECT_EQ(error("agent_diff_validate", in_repo({})), "diff required");
}

TEST_F(DiffCommands, TheWorkspaceErrorComesFirst) {
  for (const char* name : {"agent_diff_validate", "agent_diff_apply"}) {
    EXPECT_EQ(error(name, {{"diff", kTwoHunks}}), "no active workspace") << name;
  }
  // Outside the workspaces' folders.
  services_->path_policy().set_workspace_roots({repo_->work().string()});
  // The folder is not the one just allowed, and the call has no diff either. Getting the path
  // error shows that the workspace is checked before the arguments.
  const std::string denied = error("agent_diff_apply", {{"workspace_root", root_.path().string()}});
  EXPECT_TRUE(denied.starts_with("path denied (not under workspace roots): ")) << denied;
}

TEST_F(DiffCommands, ApplyingTheWholeDiff) {
  // Selections that are not a list are passed over, so the whole diff is applied.
  json answer = ok("agent_diff_apply", in_repo({{"patch", kTwoHunks}, {"selections", "no"}}));
  EXPECT_EQ(answer,
            json({{"ok", true}, {"message", "Diff applied"}, {"affected_paths", {"notes.txt"}}}));
  // The line break in "l1\n" makes the match cover the whole first line. Both hunks have to show
  // in the file.
  EXPECT_EQ(notes(), with(with(twelve_lines(), "l12", "L12"), "l1\n", "L1\n"));

  // A failed apply answers, and leaves the file as it was with no backup behind.
  const std::string before = notes();
  answer = ok("agent_diff_apply", in_repo({{"diff", kStale}}));
  EXPECT_EQ(answer["ok"], false);
  EXPECT_TRUE(answer["message"].get<std::string>().starts_with("Apply failed: ")) << answer;
  EXPECT_EQ(answer["affected_paths"], json::array());
  EXPECT_EQ(notes(), before);
  EXPECT_EQ(zelk::testing::git_in(repo_->work(), {"status", "--porcelain"}),
            " M notes.txt\n?? notes.backup\n");

  EXPECT_EQ(error("agent_diff_apply", in_repo({{"diff", 1}})), "diff or selections required");
}

TEST_F(DiffCommands, ApplyingPickedHunks) {
  struct Case {
    std::string label;
    json selection;
    bool ok;
    std::string notes;
  };
  // The expected file for hunk 0 alone, hunk 1 alone and both together. Each hunk swaps one line
  // for one, so leaving the first out does not shift the second.
  const std::string first = with(twelve_lines(), "l1\n", "L1\n");
  const std::string last = with(twelve_lines(), "l12", "L12");
  const std::string both = with(last, "l1\n", "L1\n");
  // The same shape as a block from the extract command, so a caller can send one back with the ids
  // it picked.
  const json block = {{"id", "b3"}, {"file_path", "notes.txt"}, {"raw", kTwoHunks}};
  // Of 0, -1, "1" and 1.5 only the 0 is used, so just the first line changes; the text "1" does
  // not pick hunk 1. In the last case the null under the snake-case key hides the usable list
  // under the other spelling, which leaves no hunk chosen.
  for (const Case& c : std::vector<Case>{
           {"the last hunk", {{"raw", kTwoHunks}, {"accepted_hunk_ids", {1}}}, true, last},
           {"usable ids only",
            {{"diff", kTwoHunks}, {"acceptedHunkIds", {0, -1, "1", 1.5}}},
            true,
            first},
           {"both hunks from the block",
            {{"block", block}, {"accepted_hunk_ids", {0, 1}}},
            true,
            both},
           {"a present snake key decides",
            {{"raw", kTwoHunks}, {"accepted_hunk_ids", nullptr}, {"acceptedHunkIds", {0}}},
            false,
            twelve_lines()},
       }) {
    SCOPED_TRACE(c.label);
    // Puts the file back, since the case before may have changed it and the hunks would no longer
    // fit.
    repo_->write("notes.txt", twelve_lines());
    const json answer = ok("agent_diff_apply", in_repo({{"selections", {c.selection}}}));
    EXPECT_EQ(answer["ok"], c.ok) << answer;
    EXPECT_EQ(notes(), c.notes);
    if (c.ok) {
      EXPECT_EQ(answer["affected_paths"], json({"notes.txt"}));
    } else {
      EXPECT_EQ(answer["message"], "Select at least one hunk before applying.");
    }
  }
}

TEST_F(DiffCommands, ADiffWithoutHunksIsAppliedWholeUnlessTurnedOff) {
  // A rename has no hunk that could be picked, so the flag decides whether the empty choice means
  // all of the diff or nothing. Only a real false turns it off: the text "false" leaves it on, and
  // so does a null under the snake-case key, even with a false under the other one.
  struct Case {
    json flags;
    bool renamed;
  };
  int n = 0;
  for (const Case& c : std::vector<Case>{
           {json::object(), true},
           {{{"apply_whole_when_empty", false}}, false},
           {{{"apply_whole_when_empty", "false"}}, true},
           {{{"applyWholeWhenEmpty", false}}, false},
           {{{"apply_whole_when_empty", nullptr}, {"applyWholeWhenEmpty", false}}, true},
       }) {
    SCOPED_TRACE(c.flags.dump());
    // A new repository for each case, because a rename that worked takes README.md away from the
    // next one.
    zelk::testing::TempFolder folder;
    GitFixture repo(folder.path());
    json selection = c.flags;
    selection["raw"] = kRename;
    const json answer = ok("agent_diff_apply",
                           {{"workspace_root", repo.work().string()}, {"selections", {selection}}});
    EXPECT_EQ(answer["ok"], c.renamed) << answer;
    // The file on disk is checked as well as the answer, so an ok without a rename would be
    // noticed.
    EXPECT_EQ(fs::exists(repo.work() / "README2.md"), c.renamed);
    ++n;
  }
}

TEST_F(DiffCommands, SelectionsComeBeforeTheDiffAndAreCheckedBeforeAnyApply) {
  // A selection list wins over a diff beside it.
  json answer = ok("agent_diff_apply",
                   in_repo({{"diff", kStale},
                            {"selections", {{{"raw", kTwoHunks}, {"accepted_hunk_ids", {0}}}}}}));
  // The diff beside the list is the stale one, so success is only possible if it was left alone.
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(notes(), with(twelve_lines(), "l1\n", "L1\n"));

  // A selection without a diff text stops the command before the first one is applied.
  repo_->write("notes.txt", twelve_lines());
  // The first selection is good and the second has no diff text in either place, as its block
  // lacks raw and its own raw is a number. All selections are read before the first is applied,
  // which is why the file below is unchanged.
  EXPECT_EQ(error("agent_diff_apply", in_repo({{"selections",
                                                {{{"raw", kTwoHunks}, {"accepted_hunk_ids", {0}}},
                                                 {{"block", {{"id", "b1"}}}, {"raw", 5}}}}})),
            "selection.raw required");
  EXPECT_EQ(notes(), twelve_lines());

  // An empty list selects nothing.
  answer = ok("agent_diff_apply", in_repo({{"selections", json::array()}}));
  // An empty list still counts as selections given, so the answer is ok false and not the error
  // for missing arguments.
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["message"], "Select at least one hunk before applying.");
}

}  // namespace
}  // namespace zelk::agent::testing
