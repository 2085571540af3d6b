// The runners and the project folder rule, in process: fake programs stand in where a real
// git cannot be made to hang, and real repositories where it behaves.
#include "git/service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/service.h"
#include "git/diff.h"
#include "git/pull_requests.h"
#include "git/remote_sync.h"
#include "git/status_report.h"
#include "services/host_services.h"
#include "support/checked_root.h"
#include "support/fake_program.h"
#include "support/git_fixture.h"
#include "support/processes.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace zelk::git {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class GitServiceTest : public ::testing::Test {
 protected:
  GitService make(GitOptions options = {}) { return GitService(core_, std::move(options)); }

  zelk::testing::TempFolder root_;
  std::shared_ptr<services::HostServices> services_ = std::make_shared<services::HostServices>();
  std::shared_ptr<core::CoreService> core_ = std::make_shared<core::CoreService>(services_);
};

TEST_F(GitServiceTest, ProjectFolderComesFromTheArgumentsThenTheActiveWorkspace) {
  auto git = make();
  const auto folder = fs::canonical(root_.path()).string();
  EXPECT_EQ(git.resolve_project_path(json::object()).error().text,
            "project_path required (or open a workspace with a project path)");
  // A key of another kind is passed over; the first string wins.
  auto from_cwd = git.resolve_project_path({{"project_path", 5}, {"cwd", root_.path().string()}});
  ASSERT_TRUE(from_cwd.has_value()) << from_cwd.error();
  EXPECT_EQ(from_cwd->text(), folder);
  // The empty text is not skipped: the policy's own answer for it is the answer.
  auto empty = git.resolve_project_path({{"projectPath", ""}, {"cwd", root_.path().string()}});
  auto policy = services_->path_policy().resolve_allowed_path("");
  ASSERT_EQ(empty.has_value(), policy.has_value());
  if (policy) {
    EXPECT_EQ(empty->text(), policy->string());
  } else {
    EXPECT_EQ(empty.error().text, policy.error());
  }

  core_->lock_workspace_manager()->create_workspace("with", root_.path().string());
  auto active = git.resolve_project_path(json::object());
  ASSERT_TRUE(active.has_value()) << active.error();
  EXPECT_EQ(active->text(), folder);
  // The active workspace has no project folder: no fall-back to the other one.
  core_->lock_workspace_manager()->create_workspace("without", std::nullopt);
  EXPECT_EQ(git.resolve_project_path(json::object()).error().text,
            "project_path required (or open a workspace with a project path)");
}

TEST_F(GitServiceTest, APathOutsideTheRootsIsRefusedByThePolicy) {
  zelk::testing::TempFolder other;
  services_->path_policy().set_workspace_roots({root_.path().string()});
  auto git = make();
  EXPECT_TRUE(git.resolve_project_path({{"project_path", root_.path().string()}}).has_value());
  auto refused = git.resolve_project_path({{"project_path", other.path().string()}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().text.starts_with(services::kPathDeniedPrefix))
      << refused.error().text;
}

TEST_F(GitServiceTest, RunsReportFailuresInGitsOwnWords) {
  zelk::testing::GitFixture repo(root_.path());
  auto git = make();
  const auto work = zelk::testing::checked_root(repo.work());
  // Nothing to commit goes to standard output with standard error empty.
  auto nothing = git.run_git(work, git_user_acts({"commit", "-m", "x"}));
  ASSERT_FALSE(nothing.has_value());
  EXPECT_TRUE(nothing.error().text.starts_with("git failed: ")) << nothing.error().text;
  EXPECT_NE(nothing.error().text.find("nothing to commit"), std::string::npos);
  // No upstream for this branch: the optional run gives the empty text.
  repo.commit_file("x.txt", "x\n", "on a branch without upstream");
  (void)zelk::testing::git_in(repo.work(), {"checkout", "-q", "-b", "lonely"});
  EXPECT_EQ(git.run_git_optional(work, git_reads({"rev-list", "--left-right", "--count", "@{u}...HEAD"})), "");

  auto missing = make({.git_program = "zelk-no-such-git", .gh_program = "zelk-no-such-gh"});
  EXPECT_TRUE(
      missing.run_git(work, git_reads({"status"})).error().text.starts_with("spawn zelk-no-such-git: "));
  EXPECT_TRUE(
      missing.run_gh(work, {"pr", "list"}).error().text.starts_with("spawn zelk-no-such-gh: "));
}

TEST_F(GitServiceTest, WarningsOnStandardErrorDoNotFailARun) {
  zelk::testing::FakePrograms fakes(root_.path() / "bin");
  const auto fake = fakes.add({.name = "git", .out = "out\n", .err = "warning: noisy\n"});
  auto git = make({.git_program = fake.string()});
  const auto root = zelk::testing::checked_root(root_.path());
  EXPECT_EQ(*git.run_git(root, git_reads({"status"})), "out\n");
  fakes.add({.name = "git", .out = "only out\n", .exit_code = 3});
  EXPECT_EQ(git.run_git(root, git_reads({"status"})).error().text, "git failed: only out");
}

TEST_F(GitServiceTest, TimedOutRunsAnswerTheirTextAndLeaveNoProcessBehind) {
  zelk::testing::FakePrograms fakes(root_.path() / "bin");
  const auto git_fake = fakes.add({.name = "git", .out = "partial\n", .sleep_seconds = 60});
  const auto gh_fake = fakes.add({.name = "gh", .sleep_seconds = 60});
  // Each run is held, once started, until its fake has recorded its pid, so the time-out
  // always ends a fake that has done its part, however slow the machine.
  constexpr auto kTimeout = 100ms;
  std::vector<int> started;
  auto git =
      make({.git_program = git_fake.string(),
            .gh_program = gh_fake.string(),
            .git_timeout = kTimeout,
            .gh_timeout = kTimeout,
            .diff_timeout = kTimeout,
            .push_timeout = kTimeout,
            .on_started = [&](int pid) {
              started.push_back(pid);
              zelk::testing::wait_until(
                  [&] { return fakes.last_pid("git") == pid || fakes.last_pid("gh") == pid; }, 60s);
            }});
  const json args = {{"project_path", root_.path().string()}};

  struct Case {
    const char* what;
    std::function<protocol::Answer()> run;
    const char* text;
    const char* program;
  };
  const Case cases[] = {
      {"status", [&] { return git_status_report(git, args); }, "git timed out", "git"},
      {"diff", [&] { return git_diff(args, git); }, "git diff timed out", "git"},
      {"push",
       [&] {
         return git_push(json{{"project_path", root_.path().string()}, {"branch", "b"}}, git);
       },
       "git push timed out", "git"},
      {"pr list", [&] { return git_pr_list(args, git); }, "gh timed out", "gh"},
  };
  for (const auto& c : cases) {
    auto answer = c.run();
    ASSERT_FALSE(answer.has_value()) << c.what;
    EXPECT_EQ(answer.error().text, c.text) << c.what;
    EXPECT_TRUE(answer.error().is(protocol::ErrorKind::TimedOut)) << c.what;
    ASSERT_FALSE(started.empty()) << c.what;
    EXPECT_EQ(fakes.last_pid(c.program), started.back()) << c.what;
    // The script and its sleeping child share the group the runner killed.
    for (int pid : started) EXPECT_TRUE(zelk::testing::group_gone(pid)) << c.what;
    started.clear();
  }
}

}  // namespace
}  // namespace zelk::git
