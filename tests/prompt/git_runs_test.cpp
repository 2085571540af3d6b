// A git that hangs: the context and @git give up at their time-out or at the turn's
// cancellation, and leave no process behind.
#include "prompt/git_runs.h"

#include <gtest/gtest.h>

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

class HungGitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_);
    git_ = fakes_.add({.name = "git", .out = "partial\n", .sleep_seconds = 600});
  }
  bool group_gone() {
    const auto pid = fakes_.last_pid("git");
    return pid && zelk::testing::wait_until(
                      [&] { return zelk::testing::live_group_members(*pid).empty(); });
  }

  zelk::testing::TempFolder tmp_;
  fs::path root_ = tmp_.path() / "ws";
  zelk::testing::FakePrograms fakes_{tmp_.path() / "bin"};
  fs::path git_;
};

TEST_F(HungGitTest, TimedOutRunsCountAsFailures) {
  // Long enough for the fake to record its arguments and pid on a loaded machine before
  // the time-out ends it; far below the hang.
  const GitRunOptions options{.program = git_.string(), .timeout = 1500ms};
  auto builder = make_workspace_context_builder(root_.string());
  builder.git = options;
  // Every run timed out: no git sections, the walk answers instead.
  EXPECT_EQ(build_workspace_context(builder), "Workspace: " + root_.string());
  EXPECT_EQ(fakes_.last_args("git"),
            (std::vector<std::string>{"log", "--oneline", "--max-count", "20"}));
  EXPECT_TRUE(group_gone());

  EXPECT_EQ(resolve_mention(root_.string(), {Mention::Kind::Git, ""}, options),
            "Mentioned git status:");
  EXPECT_TRUE(group_gone());
}

TEST_F(HungGitTest, CancellationStopsTheRunningGitAndStartsNoOther) {
  runtime::CancellationToken cancel;
  auto builder = make_workspace_context_builder(root_.string());
  builder.git = {.program = git_.string(), .timeout = 600s, .cancel = cancel};
  // Cancel once the first git has written its pid, i.e. while it hangs.
  std::thread canceller([&] {
    if (zelk::testing::wait_until([&] { return fakes_.last_pid("git").has_value(); }, 60s)) {
      cancel.cancel();
    }
  });
  const auto text = build_workspace_context(builder);
  canceller.join();
  EXPECT_EQ(text, "Workspace: " + root_.string());
  EXPECT_EQ(fakes_.last_args("git"),
            (std::vector<std::string>{"rev-parse", "--abbrev-ref", "HEAD"}));
  EXPECT_TRUE(group_gone());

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
