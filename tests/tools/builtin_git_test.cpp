// The git tools against real repositories with a bare origin; a recording stand-in for git
// where the exact command lines matter or git must hang.
#include "tools/builtin_git.h"

#include <gtest/gtest.h>

#include <fstream>

#include "builtin_fixture.h"
#include "support/fake_program.h"
#include "support/git_fixture.h"

namespace zelk::tools {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zelk::testing::git_in;

// Exercises the git tools in two ways: on a real repository with a bare origin, to check the
// answers and the state git ends in, and with a shell script in git's place, to check command
// lines, fallbacks and environment. in_repo() sets the workspace root to the repository's work
// folder, and a test switches to the script by putting logging_git() into options.git_program. The
// script appends each run to log_, which logged() reads back without the runner's leading options.
// The log grows during a test, so it is deleted before a part that must see only its own runs.
class GitToolsTest : public BuiltinFixture {
 protected:
  // The base class has already created workspace_ when repo_ is initialised with it.
  GitToolsTest() : repo_(workspace_) {}

  BuiltinContext in_repo() const {
    auto c = context();
    // The root moves from the workspace folder to the repository, so plain context() remains
    // available for calls outside any repository.
    c.workspace_root = repo_.work().string();
    return c;
  }
  // A git stand-in that appends its arguments, one run per line, to a log and then runs
  // `then` (sh).
  std::string logging_git(const std::string& then = "exit 0") {
    const auto script = temp_.path() / "logging-git";
    // "$*" joins the arguments with blanks, so a path "a b" looks like two arguments in the log.
    // The stream closes at the end of the statement, so the script is complete before anything
    // runs it.
    std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << log_.string() << "'\n"
                          << then << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  // Each run's command, after the options the git runner puts before every command (the
  // folder's git view, and what keeps a read from running the repository's programs).
  std::vector<std::string> logged() const {
    std::vector<std::string> runs;
    // If no run has created the log, the stream fails to open and the result is an empty list,
    // which is how a test shows that git was not started.
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      const auto tree = line.find("--work-tree=");
      // Everything through the blank after --work-tree=... is dropped, so "--work-tree=/r diff --
      // ." becomes "diff -- .". This relies on a work tree path without blanks.
      if (tree != std::string::npos) line.erase(0, line.find(' ', tree) + 1);
      runs.push_back(line);
    }
    return runs;
  }

  zelk::testing::GitFixture repo_;
  fs::path log_ = temp_.path() / "git.log";
};

TEST_F(GitToolsTest, CommandLinesFromArguments) {
  auto c = in_repo();
  c.options.git_program = logging_git();
  using Tool = ToolOutcome (*)(const json&, const BuiltinContext&);
  struct Case {
    Tool tool;
    json args;
    std::string command;
  };
  // Values that begin with a dash must stay values: "-p" follows "--", remotes and merge branches
  // follow --end-of-options, and "--amend" is taken by -m as its message. A lone input fills both
  // the remote and the branch of a push, hence "main main". Only a JSON false turns off the
  // checkout after creating a branch, so "no" has no effect. Merge strategies are matched whatever
  // their case, with "_" accepted for "-".
  const Case cases[] = {
      {git_diff_tool, json::object(), "diff --no-ext-diff --no-textconv -- ."},
      {git_diff_tool, {{"path", "-p"}}, "diff --no-ext-diff --no-textconv -- -p"},
      {git_stage_tool, json::object(), "add -- ."},
      {git_unstage_tool, {{"input", "a b"}}, "restore --staged -- a b"},
      {git_commit_tool, {{"message", "--amend"}}, "commit -m --amend"},
      {git_push_tool, {{"branch", "main"}}, "push --end-of-options origin main"},
      {git_push_tool, {{"input", "main"}}, "push --end-of-options main main"},
      {git_push_tool,
       {{"remote", "--upload-pack=touch x"}},
       "push --end-of-options --upload-pack=touch x"},
      {git_status_tool, json::object(), "status --porcelain=v1 -b"},
      {git_log_tool, json::object(), "log --no-ext-diff --no-textconv -10 --oneline"},
      {git_branch_list_tool, json::object(), "branch -a"},
      {git_branch_create_tool, {{"name", "f"}}, "checkout -b f"},
      {git_branch_create_tool, {{"name", "f"}, {"checkout", false}}, "branch --end-of-options f"},
      {git_branch_create_tool, {{"name", "f"}, {"switch", "no"}}, "checkout -b f"},
      {git_branch_switch_tool, {{"ref", "dev"}}, "checkout dev --"},
      {git_merge_tool,
       {{"branch", "dev"}, {"strategy", "NO-FF"}},
       "merge --no-ff --end-of-options dev"},
      {git_merge_tool,
       {{"ref", "dev"}, {"mode", "ff_only"}},
       "merge --ff-only --end-of-options dev"},
      {git_merge_tool,
       {{"name", "dev"}, {"strategy", "Squash"}},
       "merge --squash --end-of-options dev"},
      {git_merge_tool, {{"input", "dev"}}, "merge --end-of-options dev"},
  };
  for (const auto& c2 : cases) {
    // A fresh log keeps the non-empty check below from passing on an earlier case's run.
    fs::remove(log_);
    ASSERT_TRUE(c2.tool(c2.args, c)) << c2.args;
    // A push first asks where the remote leads.
    ASSERT_FALSE(logged().empty());
    // The last run is the one compared, because a push logs an extra run before its own.
    EXPECT_EQ(logged().back(), c2.command) << c2.args;
  }
}

TEST_F(GitToolsTest, GitCannotPromptForCredentials) {
  auto c = in_repo();
  // The script prints the variable it was started with, and the log tool returns git's standard
  // output unchanged.
  c.options.git_program = logging_git("echo \"prompt=$GIT_TERMINAL_PROMPT\"");
  EXPECT_EQ(git_log_tool(json::object(), c), "prompt=0\n");
  // Applying a diff takes its git from a separate option. The script writes to standard error here
  // because that text is appended to the success message.
  c.options.diff_apply.git_program = logging_git("echo \"prompt=$GIT_TERMINAL_PROMPT\" >&2");
  EXPECT_EQ(apply_diff_tool({{"diff", "+++ b/new.txt\n@@ -0,0 +1 @@\n+x\n"}}, c),
            "applied: new.txt, Diff applied: prompt=0");
}

TEST_F(GitToolsTest, MissingArgumentsAndRefusedFoldersRunNoGit) {
  auto c = in_repo();
  c.options.git_program = logging_git();
  EXPECT_EQ(git_commit_tool(json::object(), c), std::unexpected("missing commit message"));
  EXPECT_EQ(git_branch_create_tool(json::object(), c), std::unexpected("missing branch name"));
  // An empty name is treated like a missing one.
  EXPECT_EQ(git_branch_switch_tool({{"name", ""}}, c), std::unexpected("missing branch name"));
  EXPECT_EQ(git_merge_tool({{"strategy", 1}}, c), std::unexpected("missing branch to merge"));
  // checkout reads a leading dash as an option ("--force" throws work away).
  EXPECT_EQ(git_branch_switch_tool({{"name", "--force"}}, c),
            std::unexpected("fatal: '--force' is not a valid branch name"));
  // The folder check comes before the arguments.
  auto outside = c;
  // "/" lies outside the allowed roots. The commit message is missing as well, so the error shows
  // which check comes first.
  outside.workspace_root = "/";
  EXPECT_EQ(git_commit_tool(json::object(), outside),
            std::unexpected("path denied (not under workspace roots): /"));
  services::PathPolicy empty;
  auto unfenced = context(false);
  unfenced.resolve_path = strict_path_resolver(empty);
  // Using the same script makes the final look at the log cover this call too.
  unfenced.options.git_program = c.options.git_program;
  EXPECT_FALSE(git_status_tool(json::object(), unfenced));
  // None of the refusals above may have started git, not even for a harmless query.
  EXPECT_TRUE(logged().empty());
}

TEST_F(GitToolsTest, StageCommitPushAndLogAgainstARealOrigin) {
  const auto c = in_repo();
  repo_.write("new.txt", "new\n");
  // The steps build on each other: the file staged here is committed, pushed and then looked up in
  // the log.
  EXPECT_EQ(git_stage_tool(json::object(), c), "staged .");
  auto status = git_status_tool(json::object(), c);
  ASSERT_TRUE(status);
  // In the short status format the first column is the index and the second the work tree, so "A"
  // and a blank mean added with no further edits.
  EXPECT_NE(status->find("A  new.txt"), std::string::npos) << *status;
  auto commit = git_commit_tool({{"message", "add new"}}, c);
  ASSERT_TRUE(commit) << commit.error();
  EXPECT_NE(commit->find("add new"), std::string::npos);
  auto push = git_push_tool({{"branch", "main"}}, c);
  ASSERT_TRUE(push) << push.error();
  EXPECT_NE(push->find("main -> main"), std::string::npos) << *push;
  // Asking the bare origin itself proves that the commit arrived, whatever the push reported.
  EXPECT_EQ(git_in(repo_.origin(), {"log", "-1", "--format=%s", "main"}), "add new\n");
  auto log = git_log_tool(json::object(), c);
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("add new"), std::string::npos);

  EXPECT_EQ(
      git_unstage_tool({{"path", "missing-file"}}, c),
      std::unexpected("error: pathspec 'missing-file' did not match any file(s) known to git"));
}

TEST_F(GitToolsTest, ARemoteThatLooksLikeAnOptionRunsNoProgram) {
  const auto c = in_repo();
  // This file would appear if git took the remote's text as an option and ran the command in it.
  const auto marker = temp_.path() / "pwned";
  auto push = git_push_tool({{"remote", "--upload-pack=touch " + marker.string()}}, c);
  EXPECT_FALSE(push);
  EXPECT_FALSE(fs::exists(marker));
  // git merge has a real option of this name. After --end-of-options it can only be a branch, and
  // no such branch exists.
  auto merge = git_merge_tool({{"branch", "--no-verify"}}, c);
  EXPECT_FALSE(merge);
}

TEST_F(GitToolsTest, MergeNoFfMakesAMergeCommitAndConflictsAreReported) {
  const auto c = in_repo();
  git_in(repo_.work(), {"checkout", "-q", "-b", "topic"});
  repo_.commit_file("topic.txt", "t\n", "topic work");
  // main gains no commit of its own after topic splits off, so git could fast-forward, and only
  // the no-ff strategy forces a merge commit.
  git_in(repo_.work(), {"checkout", "-q", "main"});
  auto merged = git_merge_tool({{"branch", "topic"}, {"strategy", "NO-FF"}}, c);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_TRUE(merged->starts_with("merged `topic` (no-ff)\n")) << *merged;
  // Two parents: a real merge commit even though a fast-forward was possible.
  EXPECT_EQ(git_in(repo_.work(), {"rev-list", "--parents", "-n", "1", "HEAD"}).size(), 3 * 41u);

  repo_.make_conflicting_branch();
  auto conflict = git_merge_tool({{"branch", "conflicting"}}, c);
  // Conflicts are a successful outcome with an explanation, not an error, so the caller gets git's
  // report and the advice on how to go on.
  ASSERT_TRUE(conflict) << conflict.error();
  EXPECT_TRUE(conflict->starts_with("merge of `conflicting` reported conflicts:\n")) << *conflict;
  EXPECT_TRUE(conflict->ends_with("\nUse Status panel Ours/Theirs or git merge --abort."));
  EXPECT_NE(conflict->find("CONFLICT"), std::string::npos);
  // An unfinished merge would make the next one fail for that reason instead of for the unknown
  // branch.
  git_in(repo_.work(), {"merge", "--abort"});

  auto unknown = git_merge_tool({{"branch", "no-such-branch"}}, c);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("no-such-branch"), std::string::npos);
}

TEST_F(GitToolsTest, BranchCreateAndSwitch) {
  const auto c = in_repo();
  EXPECT_EQ(git_branch_create_tool({{"name", "side"}, {"checkout", false}}, c),
            "created branch `side`");
  // With checkout false the new branch exists but the current one stays main.
  EXPECT_EQ(git_in(repo_.work(), {"branch", "--show-current"}), "main\n");
  EXPECT_EQ(git_branch_create_tool({{"branch", "work"}}, c), "created+checked out branch `work`");
  EXPECT_EQ(git_in(repo_.work(), {"branch", "--show-current"}), "work\n");
  EXPECT_EQ(git_branch_switch_tool({{"name", "side"}}, c), "checked out `side`");
  EXPECT_EQ(git_in(repo_.work(), {"branch", "--show-current"}), "side\n");
  auto list = git_branch_list_tool(json::object(), c);
  ASSERT_TRUE(list);
  EXPECT_NE(list->find("remotes/origin/main"), std::string::npos);
  // git's own message comes back as the error, without its final newline.
  EXPECT_EQ(git_branch_create_tool({{"name", "side"}}, c),
            std::unexpected("fatal: a branch named 'side' already exists"));
}

TEST_F(GitToolsTest, SwitchTakesOnlyARefAndNeverChecksOutAPath) {
  const auto c = in_repo();
  // The file is committed before the branch and the tag are made, so main, side and v1 share one
  // commit and switching among them does not clash with the uncommitted edit.
  repo_.commit_file("two.txt", "committed\n", "add two");
  git_in(repo_.work(), {"branch", "side"});
  git_in(repo_.work(), {"tag", "v1"});
  repo_.write("two.txt", "uncommitted work\n");
  // A name that is only a path fails and leaves the work as it was.
  for (const std::string name : {"two.txt", "."}) {
    // A plain "git checkout two.txt" would restore the file from the index and lose the edit. The
    // "--" after the name makes git read it as a ref only, so it fails instead.
    EXPECT_EQ(git_branch_switch_tool({{"name", name}}, c),
              std::unexpected("fatal: invalid reference: " + name));
    EXPECT_EQ(repo_.read("two.txt"), "uncommitted work\n") << name;
  }
  // Branches, tags and remote branches still switch, carrying the work along.
  EXPECT_EQ(git_branch_switch_tool({{"name", "side"}}, c), "checked out `side`");
  EXPECT_EQ(git_branch_switch_tool({{"name", "v1"}}, c), "checked out `v1`");
  EXPECT_EQ(git_branch_switch_tool({{"name", "main"}}, c), "checked out `main`");
  EXPECT_EQ(repo_.read("two.txt"), "uncommitted work\n");
}

TEST_F(GitToolsTest, OutsideARepositoryDiffIsEmptyAndStatusFails) {
  auto c = context();
  fs::create_directories(path("plain"));
  // The folder is inside the allowed workspace, so the path policy admits it and any refusal comes
  // from git.
  c.workspace_root = shown("plain");
  // For diff and log, git's failure here is answered as an empty success; status passes the error
  // on.
  EXPECT_EQ(git_diff_tool(json::object(), c), "");
  EXPECT_EQ(git_log_tool(json::object(), c), "");
  auto status = git_status_tool(json::object(), c);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("fatal: not a git repository")) << status.error();
}

TEST_F(GitToolsTest, PullTriesFastForwardThenAPlainPull) {
  auto c = in_repo();
  // Only the fast-forward attempt matches the pattern and fails; the plain pull falls through to
  // the echo and succeeds.
  c.options.git_program = logging_git(
      "case \"$*\" in *'pull --ff-only') echo 'not ff' >&2; exit 1;; esac\necho 'merged it'");
  EXPECT_EQ(git_pull_tool(json::object(), c), "merged it\n");
  EXPECT_EQ(logged(), (std::vector<std::string>{"pull --ff-only", "pull"}));


  fs::remove(log_);
  // Both attempts fail now, but only the first writes a message, and that is the error the tool
  // returns.
  c.options.git_program = logging_git("case \"$*\" in *--ff-only) echo 'first' >&2;; esac; exit 1");
  EXPECT_EQ(git_pull_tool(json::object(), c), std::unexpected("first"));

  // Against the real origin: nothing new is a fast-forward with git's message.
  auto real = git_pull_tool(json::object(), in_repo());
  ASSERT_TRUE(real) << real.error();
  // The fast-forward answer has its final newline removed, while the plain pull above kept the one
  // in "merged it\n".
  EXPECT_EQ(*real, "Already up to date.");
}

TEST_F(GitToolsTest, AHungGitIsKilledAtTheTimeOutAndAMissingGitIsNamed) {
  zelk::testing::FakePrograms fakes(temp_.path() / "bin");
  zelk::testing::FakeProgramSpec hung{"git"};
  // Thirty seconds is far beyond the 300 ms limit, so the program cannot finish by itself before
  // the time-out.
  hung.sleep_seconds = 30;
  auto c = in_repo();
  c.options.git_program = fakes.add(hung).string();
  c.options.git_timeout = 300ms;
  EXPECT_EQ(git_push_tool(json::object(), c), std::unexpected("git push: timed out after 300ms"));
  // The output-only tools fail too rather than answer an empty success.
  EXPECT_EQ(git_log_tool(json::object(), c), std::unexpected("git log: timed out after 300ms"));

  c.options.git_program = (temp_.path() / "no-such-git").string();
  // The name passes the check for a leading dash, so the failure comes from starting the program
  // and is reported under the git command that was meant to run.
  auto missing = git_branch_switch_tool({{"name", "x"}}, c);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "git checkout: No such file or directory");
}

TEST_F(GitToolsTest, ApplyDiffNeedsARootAndReportsTheFilesItChanged) {
  // The hunk expects the lines one, two, three and turns the middle one into 2.
  const std::string diff =
      "--- a/src/lib.txt\n+++ b/src/lib.txt\n@@ -1,3 +1,3 @@\n one\n-two\n+2\n three\n";
  auto none = in_repo();
  none.workspace_root.reset();
  EXPECT_EQ(apply_diff_tool({{"diff", diff}}, none),
            std::unexpected("workspace_root required for apply_diff"));
  EXPECT_EQ(apply_diff_tool(json::object(), in_repo()), std::unexpected("missing diff"));
  EXPECT_EQ(apply_diff_tool({{"patch", diff}}, in_repo()), "applied: src/lib.txt, Diff applied");
  EXPECT_EQ(repo_.read("src/lib.txt"), "one\n2\nthree\n");
  // The content from before the change is kept beside the file, with the extension replaced by
  // "backup".
  EXPECT_EQ(repo_.read("src/lib.backup"), "one\ntwo\nthree\n");
  // The same diff no longer fits, because its line "two" is already gone. The failed attempt must
  // leave the file as the first one made it.
  auto stale = apply_diff_tool({{"input", diff}}, in_repo());
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().starts_with("Apply failed: error: patch failed")) << stale.error();
  EXPECT_EQ(repo_.read("src/lib.txt"), "one\n2\nthree\n");
}

// A workspace opened on "src" of the repository: a path names one file of it, literally,
// so neither git's magic (":/") nor a pattern reaches the rest of the repository.
TEST_F(GitToolsTest, APathNamesOneFileOfTheWorkspaceLiterally) {
  // This edit lies above the workspace folder, so it would show in a diff or in the index if a
  // path reached too far.
  repo_.write("README.md", "outside edit\n");
  repo_.write("src/lib.txt", "inside edit\n");
  // Read as a pattern, this name would match a.txt but not itself, and the file named "*" would
  // match everything in the folder.
  repo_.write("src/[ab].txt", "brackets\n");
  repo_.write("src/a.txt", "a\n");
  repo_.write("src/*", "star\n");
  auto c = context();
  c.workspace_root = (repo_.work() / "src").string();

  // To git, ":/" means the top of the repository and would stage everything. Taken literally it is
  // a file name that does not exist.
  const auto staged_magic = git_stage_tool({{"path", ":/"}}, c);
  ASSERT_FALSE(staged_magic);
  EXPECT_NE(staged_magic.error().find("did not match any files"), std::string::npos)
      << staged_magic.error();
  auto diff = git_diff_tool({{"path", ":/README.md"}}, c);
  ASSERT_TRUE(diff) << diff.error();
  // A literal path that matches nothing gives an empty diff, not an error, so the outside edit
  // must simply be absent.
  EXPECT_EQ(*diff, "");
  EXPECT_EQ(git_diff_tool({{"path", "../README.md"}}, c).error(), "path traversal not allowed");
  EXPECT_EQ(git_stage_tool({{"path", (repo_.work() / "README.md").string()}}, c).error(),
            "path traversal not allowed");
  // None of the calls so far may have put anything into the index.
  EXPECT_EQ(git_in(repo_.work(), {"diff", "--cached", "--name-only"}), "");

  ASSERT_TRUE(git_stage_tool({{"path", "[ab].txt"}}, c));
  ASSERT_TRUE(git_stage_tool({{"path", "*"}}, c));
  // a.txt is absent from the index, so neither name was expanded as a pattern.
  EXPECT_EQ(git_in(repo_.work(), {"diff", "--cached", "--name-only"}), "src/*\nsrc/[ab].txt\n");
  // The path is taken relative to the workspace folder, so this finds src/lib.txt.
  diff = git_diff_tool({{"path", "lib.txt"}}, c);
  ASSERT_TRUE(diff) << diff.error();
  EXPECT_NE(diff->find("+inside edit"), std::string::npos) << *diff;
  EXPECT_EQ(diff->find("outside edit"), std::string::npos) << *diff;
}

}  // namespace
}  // namespace zelk::tools
