// Git checkpoints against real repositories: what a recording leaves in the repository (the
// working files, the user's index, the stash list) and what a restore brings back.
#include "tasks/checkpoints.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/checked_root.h"
#include "support/git_fixture.h"
#include "support/temp_folder.h"

namespace zelk::tasks {
namespace {

namespace fs = std::filesystem;
using zelk::testing::checked_root;
using zelk::testing::git_in;

// The result has three outcomes: an error, success without a checkpoint when the folder is in no
// repository, or the checkpoint itself.
std::expected<std::optional<TaskCheckpoint>, std::string> checkpoint_of(
    const fs::path& root, std::optional<std::string> label = std::nullopt,
    std::optional<std::string> task = std::nullopt) {
  return create_git_checkpoint(checked_root(root),
                               {root.string(), std::move(label), std::move(task), std::nullopt});
}

// Restores into the root the checkpoint records, so a test can aim it at another folder by
// changing that field.
std::expected<std::string, std::string> restore(const TaskCheckpoint& checkpoint) {
  return restore_git_checkpoint(checkpoint, checked_root(checkpoint.root));
}

class CheckpointTest : public ::testing::Test {
 protected:
  std::string git(const std::vector<std::string>& args) { return git_in(repo_.work(), args); }
  std::string root() const { return repo_.work().string(); }
  // Fatal assertions need a void function, so this uses EXPECT and hands back an empty checkpoint
  // on failure instead of reading a value that is not there.
  TaskCheckpoint record(std::optional<std::string> label = std::nullopt) {
    auto made = checkpoint_of(root(), std::move(label), "task-1");
    EXPECT_TRUE(made) << made.error();
    EXPECT_TRUE(made && *made);
    return made && *made ? **made : TaskCheckpoint{};
  }

  // Must be declared before repo_, which is built inside this folder and has to be destroyed
  // before it.
  zelk::testing::TempFolder temp_;
  zelk::testing::GitFixture repo_{temp_.path()};
};

// A fragment such as the write in custom_write_tool is enough to match, but case counts:
// Write_File does not. Reading a terminal changes nothing, while sending it a key may.
TEST(CheckpointToolTest, MutatingToolsAreKnownByNameOrByWhatTheyContain) {
  for (const char* name : {"zelk_write_file", "zelk_zelk_git_push", "custom_write_tool",
                           "zelk_terminal_send_key", "mkdir", "zelk_apply_diff"}) {
    EXPECT_TRUE(is_checkpoint_tool(name)) << name;
  }
  for (const char* name :
       {"edit_file", "zelk_git_status", "Write_File", "zelk_terminal_read", "zelk_read_file"}) {
    EXPECT_FALSE(is_checkpoint_tool(name)) << name;
  }
}

// With nothing to stash, HEAD takes the place of the stash commit, and the default label says
// clean. A label that is given replaces the default.
TEST_F(CheckpointTest, ACleanTreeIsCheckpointedAtHeadWithoutTouchingTheStash) {
  const TaskCheckpoint clean = record();
  EXPECT_EQ(clean.stash_sha, repo_.head());
  EXPECT_EQ(clean.head_sha, repo_.head());
  EXPECT_EQ(clean.label, "zelk-checkpoint-clean");
  EXPECT_EQ(clean.root, root());
  EXPECT_EQ(clean.task_id, "task-1");
  EXPECT_EQ(git({"stash", "list"}), "");
  EXPECT_EQ(record("mine").label, "mine");

  const auto json = write_task_checkpoint(clean);
  // A missing conversation is written as null and keeps its key, so it is among the eight fields.
  EXPECT_EQ(json["conversation_id"], nullptr);
  EXPECT_EQ(json.size(), 8u);
}

TEST_F(CheckpointTest, ADirtyTreeGoesOnTheStashListAndTheUsersIndexStaysAsItWas) {
  repo_.write("README.md", "changed\n");
  repo_.write("staged.txt", "staged\n");
  git({"add", "staged.txt"});
  repo_.write("loose.txt", "loose\n");
  // Holds one file of each kind: README.md modified but not staged, staged.txt added to the index,
  // loose.txt untracked.
  const std::string status_before = git({"status", "--porcelain=v1"});

  const TaskCheckpoint dirty = record();
  EXPECT_EQ(dirty.label, "zelk-checkpoint:" + dirty.id);
  EXPECT_NE(dirty.stash_sha, dirty.head_sha);
  // The default label doubles as the stash message, which %gs prints, so an entry in the user's
  // stash list can be traced to its checkpoint by id.
  EXPECT_EQ(git({"stash", "list", "--format=%gs"}), "zelk-checkpoint:" + dirty.id + "\n");
  // The commit holds every file, the untracked one included.
  EXPECT_EQ(git({"show", dirty.stash_sha + ":loose.txt"}), "loose\n");
  EXPECT_EQ(git({"show", dirty.stash_sha + ":README.md"}), "changed\n");
  EXPECT_EQ(git({"show", dirty.stash_sha + ":staged.txt"}), "staged\n");
  // Nothing of the user's changed: the staged file is still staged, the others are not.
  EXPECT_EQ(git({"status", "--porcelain=v1"}), status_before);
  // Compares the index with HEAD; if the checkpoint had staged everything in the user's index,
  // README.md and loose.txt would be listed too.
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "staged.txt\n");
  EXPECT_EQ(repo_.read("loose.txt"), "loose\n");
  // No private index is left behind.
  for (const auto& entry : fs::directory_iterator(repo_.work() / ".git")) {
    EXPECT_EQ(entry.path().filename().string().find("zelk-checkpoint"), std::string::npos);
  }

  // A checkpoint of the same tree in the same second is the same stash commit, which git
  // stores once; the next one here follows an edit, as a pre-mutation checkpoint does.
  repo_.write("loose.txt", "looser\n");
  EXPECT_EQ(record("pre-mutation").label, "pre-mutation");
  EXPECT_EQ(git({"stash", "list", "--format=%gs", "-n", "1"}), "pre-mutation\n");
}

// README.md was dirty when recorded and returns to that text. shared.txt was unchanged then, so it
// returns to its committed text, and new.txt, unknown to the checkpoint, is left alone.
TEST_F(CheckpointTest, RestoringBringsTrackedFilesBackAndLeavesNewUntrackedOnes) {
  repo_.write("README.md", "before\n");
  const TaskCheckpoint checkpoint = record();
  repo_.write("README.md", "after\n");
  repo_.write("shared.txt", "also after\n");
  repo_.write("new.txt", "new\n");

  auto restored = restore(checkpoint);
  ASSERT_TRUE(restored) << restored.error();
  // Peels the stash commit to its tree, which is the id the message names; the output ends in a
  // newline that is cut off below.
  const std::string tree = git({"rev-parse", checkpoint.stash_sha + "^{tree}"});
  EXPECT_EQ(*restored, "restored checkpoint " + checkpoint.id + " (tree " +
                           tree.substr(0, tree.size() - 1) + ") at " + root());
  EXPECT_EQ(repo_.read("README.md"), "before\n");
  EXPECT_EQ(repo_.read("shared.txt"), "base\n");
  EXPECT_EQ(repo_.read("new.txt"), "new\n");

  // A stash commit that no longer exists falls back to the recorded HEAD.
  TaskCheckpoint gone = checkpoint;
  // Well formed as an id but naming no object here. The result is the committed "hello", not the
  // "before" that only the stash commit held.
  gone.stash_sha = std::string(40, '1');
  repo_.write("README.md", "again\n");
  ASSERT_TRUE(restore(gone));
  EXPECT_EQ(repo_.read("README.md"), "hello\n");
}

// Recording outside a repository is no error and just yields nothing, whereas restoring there
// fails. A folder that does not exist gets the same message.
TEST_F(CheckpointTest, FoldersOutsideARepositoryAreNotCheckpoints) {
  zelk::testing::TempFolder outside;
  auto none = checkpoint_of(outside.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  TaskCheckpoint elsewhere = record();
  elsewhere.root = outside.path().string();
  EXPECT_EQ(restore(elsewhere).error(), "not a git repository");
  elsewhere.root = (outside.path() / "missing").string();
  EXPECT_EQ(restore(elsewhere).error(), "not a git repository");
}

TEST(CheckpointNoCommitTest, AFailedStashLeavesTheUsersIndexAsItWas) {
  zelk::testing::TempFolder temp;
  const fs::path repo = temp.path();
  git_in(repo, {"init", "-q", "-b", "main"});
  auto clean = checkpoint_of(repo);
  ASSERT_TRUE(clean && *clean);
  // Without any commit there is no HEAD to record, so both fields hold this word. Restoring then
  // fails, since it names no tree.
  EXPECT_EQ((*clean)->head_sha, "UNKNOWN");
  EXPECT_EQ((*clean)->stash_sha, "UNKNOWN");
  auto unrestorable = restore(**clean);
  EXPECT_TRUE(unrestorable.error().starts_with("git rev-parse UNKNOWN^{tree} failed: "))
      << unrestorable.error();

  zelk::testing::run_command({"sh", "-c", "echo a > a.txt && echo b > b.txt"}, repo);
  git_in(repo, {"add", "a.txt"});
  // Git cannot create a stash before the first commit, and now there are changes to stash, so this
  // fails where the empty repository above did not.
  auto failed = checkpoint_of(repo);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("git stash create failed: ")) << failed.error();
  // Had the untracked b.txt been added to the user's index on the way, it would show as A here.
  EXPECT_EQ(git_in(repo, {"status", "--porcelain=v1"}), "A  a.txt\n?? b.txt\n");
}

}  // namespace
}  // namespace zelk::tasks
