// What a repository's own files may make the host run, through the built program with real
// git: a repository whose config names a program for every hook git offers (fsmonitor, an
// external diff, a textconv, a clean and smudge filter selected by .gitattributes and pulled
// in by include.path, hooks under core.hooksPath) runs none of them on a read, the model's
// Plan-mode reads included, while the user's own commit runs its hooks; and git acts only
// where its own view agrees with the folder the host checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/fake_provider.h"
#include "support/git_fixture.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_process.h"
#include "support/sse_script.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

void put_repo_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A script that leaves a file named `name` in `markers`, then passes its input on (a filter)
// or prints the file it is given (a textconv).
fs::path marking_program(const fs::path& folder, const fs::path& markers, const std::string& name) {
  const fs::path script = folder / name;
  put_repo_file(script, "#!/bin/sh\ntouch '" + (markers / name).string() +
                         "'\nif [ -f \"$1\" ]; then cat \"$1\"; else cat; fi\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

std::set<std::string> markers_left(const fs::path& markers) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(markers)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The markers of programs the repository named; the user's own filter may run on any read.
std::set<std::string> repository_markers(const fs::path& markers) {
  auto names = markers_left(markers);
  names.erase("user-clean");
  return names;
}

class RepositoryProgramsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(markers_);
    const fs::path scripts = root_.path() / "scripts";
    const fs::path hooks = root_.path() / "hooks";
    // The user's own filter, as git-lfs installs one into ~/.gitconfig.
    put_repo_file(fs::path(std::getenv("HOME")) / ".gitconfig",
               "[filter \"lfsish\"]\n\tclean = " +
                   marking_program(scripts, markers_, "user-clean").string() + "\n");
    repo_.write(".gitattributes",
                "*.txt diff=shown filter=own\n*.bin filter=lfsish\n*.md filter=a=b\n");
    repo_.commit_file("data.bin", "binary one\n", "user filter");
    git({"add", ".gitattributes"});
    git({"commit", "-q", "-m", "attributes"});

    git({"config", "core.fsmonitor", marking_program(scripts, markers_, "fsmonitor").string()});
    git({"config", "diff.external", marking_program(scripts, markers_, "external-diff").string()});
    git({"config", "diff.shown.textconv", marking_program(scripts, markers_, "textconv").string()});
    git({"config", "core.pager", marking_program(scripts, markers_, "pager").string()});
    git({"config", "core.hooksPath", hooks.string()});
    for (const char* hook : {"post-index-change", "pre-commit"}) {
      marking_program(hooks, markers_, hook);
    }
    // The filters come from a file the repository's config includes; one has "=" in its name,
    // where "-c filter.a=b.clean=" would set another key.
    put_repo_file(repo_.work() / "extra.cfg",
               "[filter \"own\"]\n\tclean = " +
                   marking_program(scripts, markers_, "clean").string() + "\n\tsmudge = " +
                   marking_program(scripts, markers_, "smudge").string() +
                   "\n[filter \"a=b\"]\n\tclean = " +
                   marking_program(scripts, markers_, "eq-clean").string() + "\n");
    git({"config", "include.path", "../extra.cfg"});

    repo_.write("shared.txt", "changed by the user\n");
    repo_.write("fresh.txt", "untracked\n");
    repo_.write("data.bin", "binary two\n");
    // A file changed within the same second as the index was written is racy: git must read
    // it through its filter to know whether it changed.
    repo_.write("README.md", "hello\n");
    fs::remove_all(markers_);
    fs::create_directories(markers_);
  }

  std::string git(const std::vector<std::string>& args) { return git_in(repo_.work(), args); }
  Json project(Json args = Json::object()) {
    args["project_path"] = repo_.work().string();
    return args;
  }

  TempFolder root_;
  fs::path markers_ = root_.path() / "markers";
  GitFixture repo_{root_.path()};
  HostProcess host_{host_options()};
};

TEST_F(RepositoryProgramsE2E, ReadsRunNoProgramTheRepositoryNames) {
  const struct {
    const char* command;
    Json args;
  } reads[] = {
      {"git_status", {}},
      {"git_diff", {}},
      {"git_diff", {{"path", "shared.txt"}}},
      {"git_diff", {{"path", "shared.txt"}, {"staged", true}}},
      {"git_diff_hunks", {{"path", "shared.txt"}}},
      {"git_repo_probe", {}},
      {"git_commit_draft", {}},
      {"git_ai_assist_commit", {}},
      {"git_branch_list", {}},
      {"git_stash_list", {}},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(std::string(read.command) + " " + read.args.dump());
    (void)expect_ok(host_, read.command, project(read.args.is_null() ? Json::object() : read.args));
    EXPECT_EQ(repository_markers(markers_), std::set<std::string>{});
    fs::remove_all(markers_);
    fs::create_directories(markers_);
  }
  // The diff is git's own, not the external program's nor the textconv's.
  const std::string diff = expect_ok(host_, "git_diff", project({{"path", "shared.txt"}}))["diff"];
  EXPECT_NE(diff.find("+changed by the user"), std::string::npos) << diff;
}

TEST_F(RepositoryProgramsE2E, TheUsersFilterStillRunsAndHisCommitRunsItsHooks) {
  (void)expect_ok(host_, "git_diff", project({{"path", "data.bin"}}));
  EXPECT_TRUE(markers_left(markers_).contains("user-clean"));

  (void)expect_ok(host_, "git_stage_file", project({{"path", "shared.txt"}}));
  const Json commit = expect_ok(host_, "git_commit", project({{"message", "by the user"}}));
  EXPECT_FALSE(commit["hash"].get<std::string>().empty());
  EXPECT_TRUE(markers_left(markers_).contains("pre-commit"));
}

TEST_F(RepositoryProgramsE2E, ThePlanModeModelsReadsRunNoProgramEither) {
  HostOptions options = host_options();
  options.env = {{"OPENAI_API_KEY", "sk-e2e"}};
  HostProcess host(std::move(options));
  expect_ok(host, "workspace_create", {{"name", "repo"}, {"projectPath", repo_.work().string()}});
  expect_ok(host, "agent_chat_set_mode", {{"conversation_id", "plan"}, {"mode", "Plan"}});
  FakeProvider provider;
  provider.push(calls_reply({{"c1", "zelk_git_status"},
                             {"c2", "zelk_git_diff"},
                             {"c3", "zelk_git_diff", {{"path", "shared.txt"}}},
                             {"c4", "zelk_context_get"}}));
  provider.push(text_reply("Read it."));
  const Json reply = expect_ok(host, "agent_chat_send",
                               {{"message", "look"},
                                {"conversation_id", "plan"},
                                {"request_id", "plan-1"},
                                {"base_url", provider.base_url()}});
  EXPECT_EQ(reply["reply"], "Read it.");
  ASSERT_EQ(provider.requests().size(), 2u);
  const std::string second = provider.requests()[1].body;
  EXPECT_NE(second.find("changed by the user"), std::string::npos) << second;
  EXPECT_EQ(repository_markers(markers_), std::set<std::string>{});
}

TEST_F(RepositoryProgramsE2E, AWorktreeSettingOrAGitdirLineThatLeadsOutIsRefusedAndNothingChanges) {
  TempFolder outside_root;
  GitFixture outside{outside_root.path()};
  outside.write("shared.txt", "the other user's edit\n");
  outside.write("victim.txt", "untracked elsewhere\n");

  git({"config", "core.worktree", outside.work().string()});
  for (const char* command : {"git_status", "git_diff"}) {
    const std::string error = expect_error(host_, command, project());
    EXPECT_TRUE(error.starts_with("git refused: core.worktree points git at " +
                                  fs::canonical(outside.work()).string()))
        << error;
  }
  for (const char* command : {"git_discard_file", "git_stage_file"}) {
    for (const char* path : {"victim.txt", "shared.txt"}) {
      const std::string error = expect_error(host_, command, project({{"path", path}}));
      EXPECT_TRUE(error.starts_with("git refused: core.worktree")) << error;
    }
  }
  EXPECT_EQ(outside.read("victim.txt"), "untracked elsewhere\n");
  EXPECT_EQ(outside.read("shared.txt"), "the other user's edit\n");
  EXPECT_EQ(git_in(outside.work(), {"diff", "--cached", "--name-only"}), "");

  // Once the user takes the setting out, git works here again, without a restart.
  git({"config", "--unset", "core.worktree"});
  (void)expect_ok(host_, "git_status", project());

  // A .git file naming another repository's git folder.
  TempFolder planted_root;
  const fs::path planted = planted_root.path() / "planted";
  fs::create_directories(planted);
  put_repo_file(planted / ".git", "gitdir: " + (outside.work() / ".git").string() + "\n");
  put_repo_file(planted / "shared.txt", "planted\n");
  expect_ok(host_, "workspace_create", {{"name", "planted"}, {"projectPath", planted.string()}});
  const std::string error =
      expect_error(host_, "git_stage_file", {{"project_path", planted.string()}, {"path", "shared.txt"}});
  EXPECT_TRUE(error.starts_with("git refused: gitdir: in " + fs::canonical(planted).string() +
                                "/.git names " + fs::canonical(outside.work() / ".git").string()))
      << error;
  EXPECT_EQ(git_in(outside.work(), {"diff", "--cached", "--name-only"}), "");
}

TEST_F(RepositoryProgramsE2E, ALinkedWorktreeASubmoduleAndASubfolderKeepWorking) {
  const fs::path linked = root_.path() / "linked";
  git({"worktree", "add", "-q", "-b", "side", linked.string()});
  put_repo_file(linked / "side.txt", "on the side\n");
  const Json status = expect_ok(host_, "git_status", {{"project_path", linked.string()}});
  EXPECT_EQ(status["branch"], "side");
  EXPECT_EQ(status["untracked"].size(), 1u) << status.dump();

  const Json sub = expect_ok(host_, "git_status", {{"project_path", (repo_.work() / "src").string()}});
  EXPECT_EQ(sub["root"], fs::canonical(repo_.work()).string());

  TempFolder module_root;
  GitFixture module{module_root.path()};
  git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", module.work().string(), "mod"});
  put_repo_file(repo_.work() / "mod" / "README.md", "changed in the submodule\n");
  const Json in_module =
      expect_ok(host_, "git_status", {{"project_path", (repo_.work() / "mod").string()}});
  EXPECT_EQ(in_module["root"], fs::canonical(repo_.work() / "mod").string());
  EXPECT_EQ(in_module["unstaged"].size(), 1u) << in_module.dump();
}

TEST_F(RepositoryProgramsE2E, APushToACommandTransportIsRefusedOutright) {
  const fs::path planted = root_.path() / "pushed";
  git({"remote", "add", "runs", "ext::sh -c touch% " + planted.string()});
  git({"config", "url.ext::sh -c touch% " + planted.string() + ".insteadOf", "sneaky:"});
  git({"remote", "add", "rewritten", "sneaky:x"});
  for (const char* remote : {"runs", "rewritten", "fd::3", "ext::sh -c id"}) {
    const std::string error =
        expect_error(host_, "git_push", project({{"remote", remote}, {"branch", "main"}}));
    EXPECT_TRUE(error.starts_with("git push refused: remote ")) << remote << ": " << error;
  }
  EXPECT_FALSE(fs::exists(planted));
}

TEST_F(RepositoryProgramsE2E, CheckpointsAndDiffsInASubfolderStayInIt) {
  const fs::path sub = repo_.work() / "src";
  expect_ok(host_, "workspace_create", {{"name", "sub"}, {"projectPath", sub.string()}});
  repo_.write("src/lib.txt", "checkpointed\n");
  const Json checkpoint = expect_ok(host_, "task_checkpoint_create", {{"root", sub.string()}});
  ASSERT_TRUE(checkpoint.is_object()) << checkpoint.dump();

  // The user goes on working inside and outside the subfolder.
  repo_.write("src/lib.txt", "later\n");
  repo_.write("src/added.txt", "later\n");
  repo_.write("shared.txt", "the user's edit outside\n");
  repo_.write("outside-untracked.txt", "keep me\n");
  const std::string whole = expect_ok(host_, "git_diff", {{"project_path", sub.string()}})["diff"];
  EXPECT_NE(whole.find("src/lib.txt"), std::string::npos) << whole;
  EXPECT_EQ(whole.find("shared.txt"), std::string::npos) << whole;

  expect_ok(host_, "task_checkpoint_restore", {{"checkpoint_id", checkpoint["id"]}});
  EXPECT_EQ(repo_.read("src/lib.txt"), "checkpointed\n");
  EXPECT_EQ(repo_.read("shared.txt"), "the user's edit outside\n");
  EXPECT_EQ(repo_.read("outside-untracked.txt"), "keep me\n");
}

TEST_F(RepositoryProgramsE2E, ACommitHookThatNeverEndsEndsWithTheHost) {
  const fs::path hooks = root_.path() / "hooks";
  const fs::path pid_file = root_.path() / "hook.pid";
  put_repo_file(hooks / "pre-commit",
                "#!/bin/sh\necho $$ > '" + pid_file.string() + ".tmp'\nmv '" + pid_file.string() +
                    ".tmp' '" + pid_file.string() + "'\nexec sleep 600\n");
  fs::permissions(hooks / "pre-commit", fs::perms::owner_all);
  (void)expect_ok(host_, "git_stage_file", project({{"path", "README.md"}}));
  repo_.write("README.md", "staged change\n");
  (void)expect_ok(host_, "git_stage_file", project({{"path", "README.md"}}));
  host_.send("git_commit", project({{"message", "never ends"}}));
  ASSERT_TRUE(wait_until([&] { return fs::exists(pid_file); }, std::chrono::seconds(30)));
  const pid_t hook = std::stoi(read_file_bytes(pid_file));

  host_.close_stdin();
  EXPECT_EQ(host_.wait_exit(std::chrono::seconds(10)), 0);
  EXPECT_TRUE(wait_until([&] { return ::kill(hook, 0) != 0; }, std::chrono::seconds(10)));
}

// A host a model talks to, with the fixture repository open as a workspace.
class ModelRepositoryE2E : public RepositoryProgramsE2E {
 protected:
  static HostOptions with_key() {
    HostOptions options = host_options();
    options.env = {{"OPENAI_API_KEY", "sk-e2e"}};
    return options;
  }
  Json turn(const std::string& conversation, const std::string& root) {
    return expect_ok(model_host_, "agent_chat_send",
                     {{"message", "go"},
                      {"conversation_id", conversation},
                      {"request_id", conversation + "-1"},
                      {"workspace_root", root},
                      {"base_url", provider_.base_url()}});
  }

  HostProcess model_host_{with_key()};
  FakeProvider provider_;
};

// The user approves a push by where it goes: a waiting push shows the URL git pushes its
// remote to once the rewrite rules apply, read without running the repository's programs,
// and nothing is pushed while it waits.
TEST_F(ModelRepositoryE2E, APendingPushShowsTheURLItWouldGoTo) {
  TempFolder remotes;
  const std::string real = "file://" + remotes.path().string() + "/";
  git({"remote", "set-url", "origin", "https://forge.test/team/app.git"});
  git({"config", "url." + real + ".insteadOf", "https://forge.test/"});
  git({"remote", "add", "mirror", "https://mirror.test/app.git"});
  git({"config", "url." + real + "mirrored/.pushInsteadOf", "https://mirror.test/"});
  expect_ok(model_host_, "workspace_create",
            {{"name", "repo"}, {"projectPath", repo_.work().string()}});
  fs::remove_all(markers_);
  fs::create_directories(markers_);

  provider_.push(calls_reply({{"p1", "zelk_git_push", {{"branch", "main"}}},
                              {"p2", "zelk_git_push", {{"remote", "mirror"}}}}));
  const Json reply = turn("push", repo_.work().string());
  const Json& pending = reply["pending_approvals"];
  ASSERT_EQ(pending.size(), 2u) << reply.dump();
  EXPECT_EQ(pending[0]["tool_call_id"], "p1");
  EXPECT_EQ(pending[0]["push_url"], real + "team/app.git") << pending.dump();
  EXPECT_EQ(pending[1]["push_url"], real + "mirrored/app.git") << pending.dump();
  EXPECT_TRUE(fs::is_empty(remotes.path()));
  EXPECT_EQ(repository_markers(markers_), std::set<std::string>{});
}

// A workspace opened on a task's worktree is a repository like any other: the user's status
// and diff, and the Plan-mode model's status, read the worktree and its branch.
TEST_F(ModelRepositoryE2E, ATaskWorktreeOpenedAsAWorkspaceReadsItsOwnBranch) {
  expect_ok(model_host_, "workspace_create",
            {{"name", "repo"}, {"projectPath", repo_.work().string()}});
  const Json task = expect_ok(model_host_, "task_create",
                              {{"title", "t"}, {"primary_root", repo_.work().string()}});
  ASSERT_EQ(task["environment"], "worktree") << task.dump();
  const fs::path worktree = task["worktree_path"].get<std::string>();
  const std::string branch = task["worktree_branch"];
  expect_ok(model_host_, "workspace_create", {{"name", "task"}, {"projectPath", worktree.string()}});
  put_repo_file(worktree / "shared.txt", "changed in the task\n");
  put_repo_file(worktree / "task-only.md", "new in the task\n");
  fs::remove_all(markers_);
  fs::create_directories(markers_);

  const Json in_task = {{"project_path", worktree.string()}};
  const Json status = expect_ok(model_host_, "git_status", in_task);
  EXPECT_EQ(status["branch"], branch) << status.dump();
  EXPECT_EQ(status["root"], fs::canonical(worktree).string());
  EXPECT_EQ(status["unstaged"].size(), 1u) << status.dump();
  EXPECT_EQ(status["untracked"].size(), 1u) << status.dump();
  const std::string diff = expect_ok(model_host_, "git_diff", in_task)["diff"];
  EXPECT_NE(diff.find("changed in the task"), std::string::npos) << diff;

  expect_ok(model_host_, "agent_chat_set_mode", {{"conversation_id", "plan"}, {"mode", "Plan"}});
  provider_.push(calls_reply({{"c1", "zelk_git_status"}}));
  provider_.push(text_reply("Read it."));
  const Json reply = turn("plan", worktree.string());
  ASSERT_EQ(reply["tool_results"].size(), 1u) << reply.dump();
  const Json& result = reply["tool_results"][0];
  EXPECT_TRUE(result["success"].get<bool>()) << result.dump();
  const std::string output = result["output"];
  EXPECT_NE(output.find("## " + branch), std::string::npos) << output;
  EXPECT_NE(output.find(" M shared.txt"), std::string::npos) << output;
  EXPECT_NE(output.find("?? task-only.md"), std::string::npos) << output;
  EXPECT_EQ(repository_markers(markers_), std::set<std::string>{});
}

}  // namespace
}  // namespace zelk::testing
