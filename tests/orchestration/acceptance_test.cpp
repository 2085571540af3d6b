// Acceptance commands: run through the shell in their folder, judged by their exit code, the
// tail of what they wrote kept, and stopped whole at their deadline.
#include "orchestration/acceptance.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/host_folders.h"
#include "support/temp_folder.h"

namespace zelk::orchestration::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own temporary folder, which serves as the base folder of the command.
class Acceptance : public ::testing::Test {
 protected:
  // With no `cwd` the command runs in the base folder. The 20 second deadline is there for
  // commands that should end by themselves; the deadline test passes its own.
  VerifyOutcome run(const std::string& command, std::optional<std::string> cwd = std::nullopt,
                    std::chrono::nanoseconds deadline = 20s) {
    return run_verify_command(folder.path().string(), command, cwd, deadline);
  }
  zelk::testing::TempFolder folder;
};

TEST_F(Acceptance, ExitCodeDecidesAndTheTailKeepsTheLastTwentyLines) {
  const VerifyOutcome thirty = run("seq 1 30");
  EXPECT_TRUE(thirty.passed);
  EXPECT_EQ(thirty.exit_code, 0);
  EXPECT_EQ(thirty.command, "seq 1 30");
  std::string expected;
  // Of 30 lines the last 20 are 11 to 30. No newline follows 30, because the tail drops the one
  // `seq` writes at its end.
  for (int i = 11; i <= 30; ++i) expected += std::to_string(i) + (i < 30 ? "\n" : "");
  EXPECT_EQ(thirty.output_tail, expected);
  EXPECT_EQ(run("seq 1 5").output_tail, "1\n2\n3\n4\n5");
  // Each CRLF becomes a plain newline, and the final one is dropped.
  EXPECT_EQ(run("printf 'x\\r\\ny\\r\\n'").output_tail, "x\ny");
  // Standard output and standard error end up in the same tail.
  EXPECT_EQ(run("printf a; printf b >&2").output_tail, "ab");

  const VerifyOutcome failed = run("echo broken && exit 1");
  EXPECT_FALSE(failed.passed);
  EXPECT_EQ(failed.exit_code, 1);
  // The first argument says that the child finished, so the text puts the failure on the produced
  // code.
  EXPECT_EQ(describe_acceptance_failure(true, "completed", failed.output_tail, failed.exit_code),
            "child turn finished; the produced code does not meet the acceptance command. "
            "acceptance command failed (exit 1): broken");
}

TEST_F(Acceptance, RunsInTheWorkingFolderJoinedOntoTheBase) {
  fs::create_directories(folder.path() / "sub");
  EXPECT_EQ(run("pwd", "sub").output_tail, (folder.path() / "sub").string());
  // A blank folder name counts as none given, and an absolute path is used as it stands instead of
  // being joined.
  EXPECT_EQ(run("pwd", "   ").output_tail, folder.path().string());
  EXPECT_EQ(run("pwd", folder.path().string()).output_tail, folder.path().string());
  // A command that never started has no exit code, so the reason has to travel in the tail.
  const VerifyOutcome missing = run("true", "nowhere");
  EXPECT_FALSE(missing.passed);
  EXPECT_FALSE(missing.exit_code);
  EXPECT_TRUE(missing.output_tail.starts_with("(could not start: ")) << missing.output_tail;
}

TEST_F(Acceptance, DeadlineEndsTheWholeGroupEvenWhenABackgroundChildHoldsThePipes) {
  // The background sleeper keeps both pipes open: only killing the group ends the read.
  const auto started = std::chrono::steady_clock::now();
  const VerifyOutcome late = run("echo begun; sleep 30 & sleep 30", std::nullopt, 300ms);
  // The bound sits between the 300 ms deadline and the 30 second sleeps: a slow machine still
  // passes, but waiting for either sleeper fails.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_FALSE(late.passed);
  EXPECT_FALSE(late.exit_code);
  // The timeout mark comes first, and what was written before the deadline is kept after it.
  EXPECT_EQ(late.output_tail, "(timed out)\nbegun");
  const std::string text =
      describe_acceptance_failure(false, "", late.output_tail, late.exit_code);
  // An unfinished child gets a different text, which treats the failed command as a symptom. The
  // empty stop reason leaves nothing after the equals sign.
  EXPECT_EQ(text,
            "child turn did not finish (stop_reason=) \u2014 it likely stopped before writing "
            "files; the acceptance failure is a symptom. acceptance command failed (no exit "
            "code): (timed out)\nbegun");
}

}  // namespace
}  // namespace zelk::orchestration::testing
