// Task worktrees through the built program: creation with isolation, delivery by merge,
// removal, and the full and file restores, against real repositories.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/command_run.h"
#include "support/git_fixture.h"
#include "support/host_folders.h"
#include "support/host_restarts.h"
#include "support/temp_folder.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// Drops dashes, lowercases the rest and keeps at most eight characters, so "Any-Id-42" becomes
// "anyid42". The limit counts kept characters only: "ab-cd-ef-gh-ij" still yields a full
// "abcdefgh". The tests build the expected folder and branch names from this instead of copying
// them from the host's answer.
std::string slug_of(const std::string& id) {
  std::string slug;
  for (char c : id) {
    if (c != '-' && slug.size() < 8) slug += static_cast<char>(std::tolower(c));
  }
  return slug;
}

// Creates missing parent folders and replaces any earlier content. The stream is a temporary that
// closes at the end of its statement, so the bytes have left the stream's buffer before the next
// host or git call looks at the file.
void write_text(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// Each test gets its own instance, and so its own repository, plain folder and workspace. Tests
// reach the host through ok() when a command should succeed, error() when they expect a refusal
// text, and host().call() when they want to inspect the raw answer.
class TaskWorktreeE2E : public HostRestartTest {
 protected:
  // The fixture repository and the plain folder beside it lie inside the one workspace.
  void SetUp() override {
    start();
    fs::create_directories(plain());
    // The handle is kept so that a test can close the workspace later, which takes both root() and
    // plain() out of the allowed roots at once.
    workspace_ =
        ok("workspace_create", {{"name", "p"}, {"projectPath", temp_.path().string()}})["handle"];
  }

  std::string plain() const { return (temp_.path() / "plain").string(); }
  std::string root() const { return repo_.work().string(); }
  std::string git(const std::vector<std::string>& args) { return git_in(repo_.work(), args); }
  bool merging() {
    // MERGE_HEAD exists only while a merge is unfinished, so the exit code is the answer. A
    // nonzero code is a normal result here, not a failed test.
    return run_command({"git", "rev-parse", "-q", "--verify", "MERGE_HEAD"}, repo_.work())
               .exit_code == 0;
  }
  // A task in its own worktree of the fixture repository.
  Json create_in_worktree(Json extra = Json::object()) {
    extra["primary_root"] = root();
    Json task = ok("task_create", extra);
    // A failure here is recorded but does not stop the test; the dumped task then helps explain
    // whatever goes wrong after it.
    EXPECT_EQ(task["environment"], "worktree") << task.dump();
    return task;
  }
  // Takes the folder and branch from the task as the host returned it, and hands back the whole
  // answer unchecked, because some tests need the error of a delivery that fails.
  Json deliver(const Json& task, Json extra = Json::object()) {
    extra["primary_root"] = root();
    extra["worktree_path"] = task["worktree_path"];
    extra["branch"] = task["worktree_branch"];
    return host().call("git_worktree_deliver", extra);
  }

  // Must stay declared above repo_: members are initialised in declaration order, and repo_ is
  // built from temp_.path(). Destruction runs the other way, so the folder outlives the fixture
  // inside it.
  TempFolder temp_;
  GitFixture repo_{temp_.path()};
  std::string workspace_;
};

TEST_F(TaskWorktreeE2E, WithoutAWorkspaceNoRootIsFoundAndNoneIsAccepted) {
  // Closing the only workspace leaves nothing to take a default root from and nothing that allows
  // a root given by hand. The two error texts below tell these cases apart.
  ok("workspace_close", {{"workspace", workspace_}});
  EXPECT_EQ(error("task_create", {{"title", "t"}}), "primary_root required");
  EXPECT_EQ(error("git_worktree_ensure", {{"task_id", "x"}}),
            "primary_root / project_path required");
  // The refusal names the resolved path, so the expected text goes through canonical(); root()
  // would differ if the temporary folder were reached through a link.
  const std::string denied =
      "path denied (not under workspace roots): " + fs::canonical(repo_.work()).string();
  EXPECT_EQ(error("task_create", {{"primary_root", root()}}), denied);
  EXPECT_EQ(error("git_worktree_ensure", {{"primary_root", root()}, {"task_id", "x"}}), denied);
  // The refusals must come before anything is stored or made: no task record remains, and no
  // worktree area appears in the repository.
  EXPECT_EQ(ok("task_list").size(), 0u);
  EXPECT_FALSE(fs::exists(repo_.work() / ".zelk"));
}

TEST_F(TaskWorktreeE2E, ATaskGetsAWorktreeUnlessItPlansOrIsToldNot) {
  const Json task = create_in_worktree({{"title", "t"}, {"conversation_id", "conv-1"}});
  const std::string slug = slug_of(task["id"]);
  EXPECT_EQ(task["worktree_path"], root() + "/.zelk/worktrees/task-" + slug);
  EXPECT_EQ(task["worktree_branch"], "zelk/task/" + slug);
  // No permission_mode was sent, so this is the default.
  EXPECT_EQ(task["permission_mode"], "ask");
  // Asking git itself shows that the folder is a registered worktree and not merely a directory
  // with the right name.
  EXPECT_NE(git({"worktree", "list"}).find(root() + "/.zelk/worktrees/task-" + slug),
            std::string::npos);
  // The conversation is bound: its checkpoint lands on the task, taken in the worktree.
  const Json checkpoint = ok("task_checkpoint_create", {{"conversation_id", "conv-1"}});
  EXPECT_EQ(checkpoint["root"], task["worktree_path"]);
  EXPECT_EQ(ok("task_get", {{"id", task["id"]}})["checkpoint_ids"],
            Json::array({checkpoint["id"]}));

  // The fields under "input" win over the same keys beside it.
  const Json planning = ok("task_create", {{"title", "outer"},
                                           {"permission_mode", "auto"},
                                           {"input",
                                            {{"title", "inner"},
                                             {"primary_root", root()},
                                             {"permission_mode", "PLAN"},
                                             {"ensure_worktree", true}}}});
  // Three rules meet in this answer. The inner title and mode replace the outer ones, "PLAN" is
  // accepted in capitals and stored in lower case, and planning keeps the task in the primary
  // checkout even though ensure_worktree is true.
  EXPECT_EQ(planning["title"], "inner");
  EXPECT_EQ(planning["permission_mode"], "plan");
  EXPECT_EQ(planning["environment"], "primary");
  EXPECT_EQ(planning["worktree_path"], nullptr);
  // The same fields are accepted in camel case. "Full" is stored as "full_access", and a title
  // that is not a string falls back to "Task" instead of failing the call.
  const Json told_not = ok("task_create", {{"primaryRoot", root()},
                                           {"permissionMode", "Full"},
                                           {"ensureWorktree", false},
                                           {"title", 5}});
  EXPECT_EQ(told_not["environment"], "primary");
  EXPECT_EQ(told_not["permission_mode"], "full_access");
  EXPECT_EQ(told_not["title"], "Task");
  EXPECT_FALSE(fs::exists(root() + "/.zelk/worktrees/task-" + slug_of(told_not["id"])));

  // The plain folder is inside the workspace, so the path is allowed, but it holds no repository
  // to branch from. The task is still created, in the primary environment, with the reason written
  // into its goal.
  const Json outside = ok("task_create", {{"primary_root", plain()}});
  EXPECT_EQ(outside["environment"], "primary");
  EXPECT_TRUE(outside["goal"].get<std::string>().starts_with("worktree unavailable: "))
      << outside.dump();
  // A goal given by the caller is kept in front; the reason follows on a new line in brackets.
  const Json with_goal = ok("task_create", {{"primary_root", plain()}, {"goal", "fix it"}});
  EXPECT_TRUE(with_goal["goal"].get<std::string>().starts_with("fix it\n[worktree unavailable: "))
      << with_goal.dump();
}

TEST_F(TaskWorktreeE2E, IsolationIsGivenLaterAndEnsuringTwiceAnswersTheSame) {
  // Plan mode leaves the task without a worktree, which gives task_ensure_isolation something to
  // add.
  const Json planning = ok("task_create", {{"primary_root", root()}, {"permission_mode", "plan"}});
  EXPECT_EQ(error("task_ensure_isolation", Json::object()), "task_id required");
  EXPECT_EQ(error("task_ensure_isolation", {{"id", "nope"}}), "task not found: nope");
  const Json isolated = ok("task_ensure_isolation", {{"id", planning["id"]}});
  EXPECT_EQ(isolated["environment"], "worktree");
  const std::string folder = isolated["worktree_path"];
  EXPECT_EQ(folder, root() + "/.zelk/worktrees/task-" + slug_of(planning["id"]));
  // The second call takes the folder as it is: work inside it stays.
  write_text(fs::path(folder) / "work.txt", "in progress\n");
  // Repeated under another spelling of the id key, and with an untracked file in place, so
  // recreating the folder would show up as a lost work.txt.
  const Json again = ok("task_ensure_isolation", {{"taskId", planning["id"]}});
  EXPECT_EQ(again["worktree_path"], folder);
  EXPECT_TRUE(fs::exists(fs::path(folder) / "work.txt"));

  EXPECT_EQ(error("git_worktree_ensure", {{"project_path", root()}}), "task_id required");
  // No task with this id was created: the command derives the names from whatever id it is given.
  // Without its dashes the id has seven characters, so nothing is cut off.
  const Json ensured =
      ok("git_worktree_ensure", {{"primary_root", root()}, {"task_id", "Any-Id-42"}});
  EXPECT_EQ(ensured, Json({{"branch", "zelk/task/anyid42"},
                           {"path", root() + "/.zelk/worktrees/task-anyid42"},
                           {"primary_root", root()}}));
  EXPECT_EQ(ok("git_worktree_ensure", {{"primary_root", root()}, {"taskId", "Any-Id-42"}}),
            ensured);

  // A task id that climbs out of the area is refused and nothing is made outside it.
  const auto before = std::distance(fs::directory_iterator(temp_.path()), {});
  // The id has seven characters and no dash, so shortening leaves it whole and the message quotes
  // the path unresolved.
  EXPECT_EQ(error("git_worktree_ensure", {{"primary_root", root()}, {"task_id", "../../x"}}),
            "worktree_not_in_isolation_area: " + root() + "/.zelk/worktrees/task-../../x" +
                " must be under " + root() + "/.zelk/worktrees");
  // The same number of entries beside the repository as before the call means that no folder was
  // added there.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_.path()), {}), before);
  EXPECT_FALSE(fs::exists(root() + "/.zelk/x"));
}

TEST_F(TaskWorktreeE2E, DeliveryCommitsTheLeftoverWorkAndMergesItWithAMergeCommit) {
  const Json task = create_in_worktree();
  const std::string folder = task["worktree_path"];
  const std::string branch = task["worktree_branch"];
  const std::string head_before = repo_.head();
  // Left uncommitted on purpose: the delivery has to commit it before there is anything to merge.
  write_text(fs::path(folder) / "feature.txt", "done\n");

  // A commit message of blanks counts as none, so the commit gets the default subject checked
  // below.
  const Json delivered = deliver(task, {{"commit_message", "  "}, {"prune_after", true}});
  ASSERT_EQ(delivered["ok"], true) << delivered.dump();
  EXPECT_FALSE(delivered["result"].get<std::string>().empty());
  EXPECT_EQ(repo_.read("feature.txt"), "done\n");
  // The primary branch had not moved, so git could have fast-forwarded. A first parent equal to
  // the old head and a second parent carrying the task's commit prove that a real merge commit was
  // made.
  EXPECT_EQ(git({"rev-parse", "HEAD^1"}), head_before + "\n");
  EXPECT_EQ(git({"log", "-1", "--format=%s", "HEAD^2"}), "zelk task deliver: " + branch + "\n");
  EXPECT_FALSE(fs::exists(folder));
  // Pruning removes the folder but keeps the branch. The two leading spaces are git's marker
  // column: a branch still checked out in a linked worktree would show a plus sign there.
  EXPECT_EQ(git({"branch", "--list", branch}), "  " + branch + "\n");
  const Json stored = ok("task_get", {{"id", task["id"]}});
  EXPECT_EQ(stored["status"], "delivered");
  EXPECT_EQ(stored["worktree_path"], folder);

  // Lacks a branch, so it serves as the base for the bad names and, unchanged, as the
  // missing-branch case at the end.
  const Json refused_branch = {{"primary_root", root()}, {"worktree_path", folder}};
  // One name has no prefix, one lacks the slash after "task", one carries the prefix in the middle
  // and one is blank. The folder is already pruned by now, so the branch name must be judged
  // before the folder is needed.
  for (const std::string bad : {"main", "zelk/taskx", "feature/zelk/task/x", "   "}) {
    Json args = refused_branch;
    args["branch"] = bad;
    EXPECT_EQ(error("git_worktree_deliver", args),
              "invalid_branch: deliver only allows zelk/task/* branches")
        << bad;
  }
  EXPECT_EQ(error("git_worktree_deliver",
                  {{"primary_root", root()}, {"worktree_path", root()}, {"branch", branch}}),
            "worktree_not_in_isolation_area: " + root() + " must be under " + root() +
                "/.zelk/worktrees");
  EXPECT_EQ(error("git_worktree_deliver", {{"primary_root", root()}, {"branch", branch}}),
            "worktree_path required");
  EXPECT_EQ(error("git_worktree_deliver", refused_branch), "branch required");
}

TEST_F(TaskWorktreeE2E, ARefusedCommitEndsTheDeliveryBeforeTheMerge) {
  const Json task = create_in_worktree();
  write_text(fs::path(task["worktree_path"].get<std::string>()) / "feature.txt", "done\n");
  // Linked worktrees use the hooks of the main repository, so a hook placed here also runs for the
  // commit made in the task's folder.
  const fs::path hook = repo_.work() / ".git" / "hooks" / "pre-commit";
  write_text(hook, "#!/bin/sh\necho refused by hook >&2\nexit 1\n");
  // Git skips a hook that is not executable; without this the commit would succeed and the test
  // would prove nothing.
  fs::permissions(hook, fs::perms::owner_all);
  const std::string head_before = repo_.head();

  const Json answer = deliver(task);
  // A missing "error" key reads as an empty string, so an unexpected success fails this comparison
  // instead of throwing. The hook's stderr appears without its final newline.
  EXPECT_EQ(answer.value("error", ""), "git failed: refused by hook") << answer.dump();
  EXPECT_EQ(repo_.head(), head_before);
  EXPECT_FALSE(fs::exists(repo_.work() / "feature.txt"));
  EXPECT_EQ(ok("task_get", {{"id", task["id"]}})["status"], "active");
}

TEST_F(TaskWorktreeE2E, AFailedMergeLeavesThePrimaryCheckoutAsItWas) {
  const Json task = create_in_worktree();
  write_text(fs::path(task["worktree_path"].get<std::string>()) / "shared.txt", "from task\n");
  // Committed after the worktree was branched off, so the two sides changed shared.txt differently
  // from a common base and the merge must conflict. Committing before the task was created would
  // put the user's text on its branch too.
  repo_.commit_file("shared.txt", "from user\n", "user change");
  const std::string head_before = repo_.head();

  const Json answer = deliver(task);
  EXPECT_TRUE(answer.value("error", "")
                  .starts_with("merge failed (worktree preserved for recovery): git failed: "))
      << answer.dump();
  // No MERGE_HEAD, the user's text without conflict markers and an unmoved head together show that
  // the failed merge was rolled back, not left half done.
  EXPECT_FALSE(merging());
  EXPECT_EQ(repo_.read("shared.txt"), "from user\n");
  EXPECT_EQ(repo_.head(), head_before);
  // Only the worktree area itself is new to the primary checkout.
  EXPECT_EQ(git({"status", "--porcelain=v1"}), "?? .zelk/\n");
  // The folder stays and the task remains active, so the work is still there after the failure.
  EXPECT_TRUE(fs::exists(task["worktree_path"].get<std::string>()));
  EXPECT_EQ(ok("task_get", {{"id", task["id"]}})["status"], "active");
}

TEST_F(TaskWorktreeE2E, RemovalAnswersWhetherTheFolderIsGone) {
  const Json task = create_in_worktree();
  const std::string folder = task["worktree_path"];
  EXPECT_EQ(ok("git_worktree_remove", {{"primary_root", root()}, {"worktreePath", folder}}), true);
  EXPECT_FALSE(fs::exists(folder));
  // Removal works by path and leaves the task's record as it was, unlike the pruning of a full
  // restore, which clears the path and branch.
  EXPECT_EQ(ok("task_get", {{"id", task["id"]}})["worktree_path"], folder);

  const std::string unknown = root() + "/.zelk/worktrees/task-unknown";
  // Lies in the right area but is unknown to git as a worktree. It passes the area check, and the
  // removal then answers false instead of an error, leaving the folder alone.
  fs::create_directories(unknown);
  EXPECT_EQ(ok("git_worktree_remove", {{"primary_root", root()}, {"worktree_path", unknown}}),
            false);
  EXPECT_TRUE(fs::exists(unknown));
  EXPECT_EQ(error("git_worktree_remove", {{"primary_root", root()}}), "worktree_path required");
  // This path begins with the area's own text yet resolves to the repository root, so comparing
  // prefixes without resolving ".." would let the primary checkout through.
  EXPECT_EQ(error("git_worktree_remove",
                  {{"primary_root", root()}, {"worktree_path", root() + "/.zelk/worktrees/../.."}}),
            "worktree_not_in_isolation_area: " + root() + "/.zelk/worktrees/../.. must be under " +
                root() + "/.zelk/worktrees");
  EXPECT_TRUE(fs::exists(root()));
}

TEST_F(TaskWorktreeE2E, AFullRestoreGoesBackToTheCheckpointAndCanPruneTheWorktree) {
  const Json task = create_in_worktree();
  const fs::path folder = task["worktree_path"].get<std::string>();
  write_text(folder / "README.md", "checkpointed\n");
  ok("task_checkpoint_create", {{"task_id", task["id"]}});
  // Three changes after the checkpoint, each with its own fate: the tracked edit is rolled back,
  // the new file is cleaned away, and the file under .zelk is spared.
  write_text(folder / "README.md", "edited\n");
  write_text(folder / "new.txt", "new\n");
  write_text(folder / ".zelk" / "notes.txt", "kept\n");

  const std::string report = ok("task_restore_full", {{"task_id", task["id"]}});
  EXPECT_TRUE(report.starts_with("restored checkpoint ")) << report;
  // Matching the end of the report shows that new.txt is the last thing cleaned, with nothing
  // listed after it.
  EXPECT_TRUE(report.ends_with("; cleaned: Removing new.txt")) << report;
  EXPECT_EQ(read_file_bytes(folder / "README.md"), "checkpointed\n");
  EXPECT_FALSE(fs::exists(folder / "new.txt"));
  EXPECT_TRUE(fs::exists(folder / ".zelk" / "notes.txt"));

  // Restores once more and then drops the worktree. The record returns to the primary environment
  // with a null path and branch, so it no longer points at a deleted folder.
  const std::string pruned =
      ok("task_restore_full", {{"taskId", task["id"]}, {"pruneWorktree", true}});
  EXPECT_TRUE(pruned.ends_with("; worktree pruned")) << pruned;
  EXPECT_FALSE(fs::exists(folder));
  const Json stored = ok("task_get", {{"id", task["id"]}});
  EXPECT_EQ(stored["environment"], "primary");
  EXPECT_EQ(stored["worktree_path"], nullptr);
  EXPECT_EQ(stored["worktree_branch"], nullptr);

  EXPECT_EQ(error("task_restore_full", Json::object()), "task_id required");
  EXPECT_EQ(error("task_restore_full", {{"task_id", "gone"}}), "task not found: gone");
}

TEST_F(TaskWorktreeE2E, WithoutACheckpointTheUntrackedFilesOfTheProjectSurvive) {
  // Without a worktree the task's tree is the user's own checkout, where cleaning untracked files
  // would delete mine.txt.
  const Json task = ok("task_create", {{"primary_root", root()}, {"ensure_worktree", false}});
  repo_.write("mine.txt", "the user's own file\n");
  // The whole answer is compared: there was no reset, no cleaning and, although pruning was asked
  // for, no worktree to prune.
  EXPECT_EQ(ok("task_restore_full", {{"task_id", task["id"]}, {"prune_worktree", true}}),
            "no checkpoint; leaving tree as-is");
  EXPECT_EQ(repo_.read("mine.txt"), "the user's own file\n");
}

TEST_F(TaskWorktreeE2E, AFileRestoreRefusesTraversalAndCanResetTheIndexFirst) {
  // The second path would resolve to a file inside the project and is refused all the same: any
  // ".." part is enough, as is an absolute path.
  for (const std::string path : {"../x", "src/../README.md", "/etc/hosts"}) {
    // Not a repository: the refusal comes before git could fail.
    EXPECT_EQ(error("git_restore_file", {{"primary_root", plain()}, {"path", path}}),
              "path traversal not allowed");
  }
  EXPECT_EQ(error("git_restore_file", {{"primary_root", root()}}), "path required");

  repo_.write("README.md", "staged change\n");
  git({"add", "README.md"});
  // A second changed file, never staged, keeps the checkout dirty after README.md is restored. It
  // shows that "clean" in the answer describes the whole checkout and not just the restored path:
  // false first, true once shared.txt is restored too.
  repo_.write("shared.txt", "other change\n");
  EXPECT_EQ(
      ok("git_restore_file", {{"primary_root", root()}, {"path", "README.md"}, {"staged", true}}),
      Json({{"clean", false}, {"ok", true}, {"path", "README.md"}}));
  EXPECT_EQ(repo_.read("README.md"), "hello\n");
  // An empty list means the staged change has left the index as well as the working file.
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(ok("git_restore_file", {{"project_path", root()}, {"path", "shared.txt"}}),
            Json({{"clean", true}, {"ok", true}, {"path", "shared.txt"}}));
}

// A repository outside every workspace, with an uncommitted edit and a task worktree of its
// own holding uncommitted work: the commands that change a repository refuse it as the git
// commands do, and it stays exactly as it was.
TEST_F(TaskWorktreeE2E, CommandsThatChangeARepositoryRefuseOneOutsideTheWorkspaces) {
  TempFolder outside_temp;
  const GitFixture outside(outside_temp.path());
  const std::string away = fs::canonical(outside.work()).string();
  outside.write("README.md", "the user's uncommitted edit\n");
  const std::string worktree = away + "/.zelk/worktrees/task-outside";
  // Made with git directly, because the host is expected to refuse this repository.
  git_in(outside.work(), {"worktree", "add", "-q", "-b", "zelk/task/outside", worktree});
  write_text(fs::path(worktree) / "work.txt", "left in the worktree\n");
  // The new branch starts at this commit and work.txt stays uncommitted, so one value serves for
  // both the checkout and its worktree; a commit in either would change its head.
  const std::string head = git_in(outside.work(), {"rev-parse", "HEAD"});

  const std::string denied = "path denied (not under workspace roots): " + away;
  // Covers the different spellings of the root key as well as two less direct paths: one starts
  // with the allowed root and climbs out through "..", the other names a folder that does not
  // exist. Both are refused with the path they resolve to.
  const struct {
    std::string cmd;
    Json args;
    std::string error;
  } cases[] = {
      {"git_restore_file", {{"primary_root", away}, {"path", "README.md"}}, denied},
      {"git_restore_file",
       {{"projectPath", away}, {"path", "README.md"}, {"staged", true}},
       denied},
      {"git_restore_file",
       {{"primary_root", root() + "/../../" + outside_temp.path().filename().string() + "/" +
                             outside.work().filename().string()},
        {"path", "README.md"}},
       denied},
      {"git_restore_file",
       {{"primary_root", away + "/missing"}, {"path", "x"}},
       denied + "/missing"},
      {"git_worktree_remove", {{"primary_root", away}, {"worktree_path", worktree}}, denied},
      {"git_worktree_deliver",
       {{"primaryRoot", away}, {"worktreePath", worktree}, {"branch", "zelk/task/outside"}},
       denied},
      {"git_worktree_deliver",
       {{"project_path", away},
        {"worktree_path", worktree},
        {"branch", "zelk/task/outside"},
        {"prune_after", true}},
       denied},
      // The same path through the git commands.
      {"git_status", {{"project_path", away}}, denied},
      {"git_discard_file", {{"project_path", away}, {"path", "README.md"}}, denied},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.cmd, c.args), c.error) << c.cmd << " " << c.args;

  EXPECT_EQ(outside.read("README.md"), "the user's uncommitted edit\n");
  EXPECT_EQ(git_in(outside.work(), {"rev-parse", "HEAD"}), head);
  // The blank first column means the edit is still unstaged, so neither a restore nor an index
  // reset has touched it.
  EXPECT_EQ(git_in(outside.work(), {"status", "--porcelain=v1"}), " M README.md\n?? .zelk/\n");
  EXPECT_EQ(read_file_bytes(fs::path(worktree) / "work.txt"), "left in the worktree\n");
  EXPECT_EQ(git_in(worktree, {"rev-parse", "HEAD"}), head);
  EXPECT_NE(git_in(outside.work(), {"worktree", "list"}).find(worktree), std::string::npos);
}

// A repository can carry a link in a worktree's place: one to another repository, or one
// back into the primary checkout. Neither is a worktree of the project, so nothing is
// committed, merged or removed through it.
TEST_F(TaskWorktreeE2E, ALinkInTheWorktreeAreaIsNoWorktree) {
  TempFolder outside_temp;
  const GitFixture outside(outside_temp.path());
  outside.write("README.md", "the user's uncommitted edit\n");
  repo_.write("mine.txt", "the user's own file\n");
  const std::string area = root() + "/.zelk/worktrees";
  fs::create_directories(area);
  // The two links fail for different reasons. This one resolves outside every workspace and is
  // stopped by the path check; the next resolves into the allowed checkout, so only the lookup
  // among git's registered worktrees can turn it away.
  fs::create_directory_symlink(outside.work(), area + "/task-outside");
  fs::create_directory_symlink(repo_.work(), area + "/task-home");
  const std::string head = repo_.head();
  const std::string outside_head = outside.head();

  const std::string to_outside = area + "/task-outside";
  EXPECT_EQ(error("git_worktree_deliver", {{"primary_root", root()},
                                           {"worktree_path", to_outside},
                                           {"branch", "zelk/task/outside"}}),
            "path denied (not under workspace roots): " + fs::canonical(outside.work()).string());
  const std::string home = area + "/task-home";
  EXPECT_EQ(
      error("git_worktree_deliver",
            {{"primary_root", root()}, {"worktree_path", home}, {"branch", "zelk/task/home"}}),
      "worktree_not_registered: " + home + " is not a worktree of " + root());
  // Removal reports false for both, and the links themselves must survive as well as the folders
  // they point to.
  for (const std::string& link : {to_outside, home}) {
    EXPECT_EQ(ok("git_worktree_remove", {{"primary_root", root()}, {"worktree_path", link}}),
              false);
    EXPECT_TRUE(fs::is_symlink(link));
  }

  EXPECT_EQ(repo_.head(), head);
  EXPECT_EQ(outside.head(), outside_head);
  EXPECT_EQ(outside.read("README.md"), "the user's uncommitted edit\n");
  EXPECT_EQ(git_in(outside.work(), {"status", "--porcelain=v1"}), " M README.md\n");
  EXPECT_EQ(git({"status", "--porcelain=v1"}), "?? .zelk/\n?? mine.txt\n");
}

// Once its workspace is closed, a task's commands by id leave its repository alone, and its
// worktree leaves the fence with it: while another workspace keeps the fence up, the model's
// write into the worktree is refused.
TEST_F(TaskWorktreeE2E, AfterItsWorkspaceClosedATaskIsLeftAlone) {
  const Json task = create_in_worktree();
  const fs::path folder = task["worktree_path"].get<std::string>();
  write_text(folder / "README.md", "checkpointed\n");
  const Json checkpoint = ok("task_checkpoint_create", {{"task_id", task["id"]}});
  write_text(folder / "README.md", "edited\n");
  write_text(folder / "new.txt", "the user's new file\n");
  TempFolder other;
  // Opened before the first workspace is closed, so there is never a moment without an allowed
  // root.
  ok("workspace_create", {{"name", "other"}, {"projectPath", other.path().string()}});
  ok("workspace_close", {{"workspace", workspace_}});

  const std::string denied = "path denied (not under workspace roots): ";
  const std::string primary = denied + fs::canonical(repo_.work()).string();
  const std::string worktree = denied + fs::canonical(folder).string();
  // The expected path shows where each command would act: a full restore and isolation are refused
  // for the primary checkout, the checkpoint commands for the worktree. The error member is a
  // reference to one of the strings above, which outlive the table.
  const struct {
    const char* cmd;
    Json args;
    const std::string& error;
  } cases[] = {
      {"task_restore_full", {{"task_id", task["id"]}, {"prune_worktree", true}}, primary},
      {"task_checkpoint_create", {{"task_id", task["id"]}}, worktree},
      {"task_checkpoint_restore", {{"task_id", task["id"]}}, worktree},
      {"task_checkpoint_restore", {{"checkpoint_id", checkpoint["id"]}}, worktree},
      {"task_ensure_isolation", {{"task_id", task["id"]}}, primary},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.cmd, c.args), c.error) << c.cmd << " " << c.args;

  const Json call = ok("agent_tool_prepare",
                       {{"tool_name", "zelk_write_file"},
                        {"arguments", {{"path", (folder / "model.txt").string()}, {"content", "m"}}},
                        {"workspace_root", other.path().string()},
                        {"mode", "agent"}});
  // Approving runs the prepared call. The refusal arrives as a tool result with success false, not
  // as a command error, which is why ok() is used here.
  const Json written = ok("agent_tool_approve", {{"id", call["id"]}});
  EXPECT_EQ(written["success"], false);
  EXPECT_EQ(written["output"], worktree + "/model.txt");
  EXPECT_FALSE(fs::exists(folder / "model.txt"));
  EXPECT_EQ(read_file_bytes(folder / "README.md"), "edited\n");
  EXPECT_EQ(read_file_bytes(folder / "new.txt"), "the user's new file\n");
  // Worktrees share one stash list, so the checkpoint is visible from the primary checkout. A
  // single entry prints its label plus a newline, so a label of 40 characters gives 41; a dropped
  // or additional entry would change the length.
  EXPECT_EQ(git({"stash", "list", "--format=%gs"}).size(),
            checkpoint["label"].get<std::string>().size() + 1);
}

TEST_F(TaskWorktreeE2E, OnlyTheExactNamesAreAnswered) {
  // A different case, a trailing blank and an extra letter: names are matched whole, without
  // trimming or folding.
  for (const std::string cmd : {"Task_get", "task_get ", "task_createx"}) {
    EXPECT_EQ(error(cmd, {{"id", "x"}}), "command not yet wired in zelk-host: " + cmd);
  }
  // Arguments that are not an object, here an array and a number, are tolerated and still answered
  // with null.
  EXPECT_EQ(ok("task_checkpoint_clear_burst", Json::array({1, 2})), nullptr);
  EXPECT_EQ(ok("task_checkpoint_clear_burst", 7), nullptr);
  ok("task_create", {{"primary_root", root()}, {"ensure_worktree", false}});
  // Neither a limit of zero nor a foreign root hides the one task created above.
  EXPECT_EQ(ok("task_list", {{"limit", 0}, {"primary_root", "/elsewhere"}}).size(), 1u);
}

}  // namespace
}  // namespace zelk::testing
