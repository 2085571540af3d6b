// A git that hangs: the context and @git give up at their time-out or at the turn's
// cancellation, and leave no process behind.
#include "prompt/git_runs.h"

#include <gtest/gtest.h>

#include "prompt/checked_roots.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "prompt/mention_blocks.h"
#include "prompt/workspace_context.h"
#include "support/fake_program.h"
#include "support/processes.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace zelk::prompt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Whether the run's arguments end with the command's own (the runner's options come first).
bool command_ends(const std::optional<std::vector<std::string>>& args,
                  const std::vector<std::string>& command) {
  return args && args->size() >= command.size() &&
         std::equal(command.begin(), command.end(), args->end() - command.size());
}

class HungGitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_);
    git_ = fakes_.add({.name = "git", .out = "partial\n", .sleep_seconds = 600});
  }
  // Options whose runs are held, once started, until the fake has recorded its arguments
  // and pid: however slow the machine, the time-out ends a fake that has done its part.
  GitRunOptions held_runs(std::chrono::nanoseconds timeout) {
    return {.check_root = any_root(),
            .program = git_.string(), .timeout = timeout, .on_started = [this](int pid) {
              started_.push_back(pid);
              zelk::testing::wait_until([&] { return fakes_.last_pid("git") == pid; }, 60s);
            }};
  }
  bool last_git_group_gone() {
    const auto pid = fakes_.last_pid("git");
    return pid && zelk::testing::group_gone(*pid);
  }

  zelk::testing::TempFolder tmp_;
  fs::path root_ = tmp_.path() / "ws";
  zelk::testing::FakePrograms fakes_{tmp_.path() / "bin"};
  fs::path git_;
  std::vector<int> started_;
};

TEST_F(HungGitTest, TimedOutRunsCountAsFailures) {
  const auto options = held_runs(100ms);
  auto builder = checked_builder(root_.string());
  builder.git = options;
  // Every run timed out: no git sections, the walk answers instead.
  EXPECT_EQ(build_workspace_context(builder), "Workspace: " + root_.string());
  EXPECT_TRUE(command_ends(fakes_.last_args("git"), {"log", "--no-ext-diff", "--no-textconv", "--oneline", "--max-count", "20"}));
  ASSERT_FALSE(started_.empty());
  for (int pid : started_) EXPECT_TRUE(zelk::testing::group_gone(pid)) << pid;

  started_.clear();
  EXPECT_EQ(resolve_mention(root_.string(), {Mention::Kind::Git, ""}, options),
            "Mentioned git status:");
  EXPECT_TRUE(command_ends(fakes_.last_args("git"), {"log", "--no-ext-diff", "--no-textconv", "--oneline", "-5"}));
  ASSERT_FALSE(started_.empty());
  for (int pid : started_) EXPECT_TRUE(zelk::testing::group_gone(pid)) << pid;
}

TEST_F(HungGitTest, CancellationStopsTheRunningGitAndStartsNoOther) {
  runtime::CancellationToken cancel;
  auto builder = checked_builder(root_.string());
  builder.git = {.check_root = any_root(), .program = git_.string(), .timeout = 600s, .cancel = cancel};
  // Cancel once the first git has written its pid, i.e. while it hangs.
  std::thread canceller([&] {
    if (zelk::testing::wait_until([&] { return fakes_.last_pid("git").has_value(); }, 60s)) {
      cancel.cancel();
    }
  });
  const auto text = build_workspace_context(builder);
  canceller.join();
  EXPECT_EQ(text, "Workspace: " + root_.string());
  EXPECT_TRUE(command_ends(fakes_.last_args("git"), {"rev-parse", "--abbrev-ref", "HEAD"}));
  EXPECT_TRUE(last_git_group_gone());

  // A mention resolved after the turn was cancelled starts no git either.
  fs::remove(tmp_.path() / "bin" / "git.pid");
  EXPECT_EQ(resolve_mention(root_.string(), {Mention::Kind::Git, ""}, builder.git),
            "Mentioned git status:");
  EXPECT_FALSE(fakes_.last_pid("git").has_value());
}

TEST(TrimmedLines, DropsBlankLinesAndTrimsEachOne) {
  EXPECT_EQ(trimmed_lines("  a \n\n \r\nb\r\n c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(trimmed_lines("").empty());
}

}  // namespace
}  // namespace zelk::prompt
