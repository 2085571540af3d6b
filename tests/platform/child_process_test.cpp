#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/pid_file.h"
#include "runtime/cancellation.h"
#include "support/processes.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace zelk::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const CaptureLimits kRoomy{1 << 20, 1 << 20};

std::expected<ChildRun, ChildError> run_sh(const std::string& script,
                                           std::chrono::milliseconds budget = 30s,
                                           const runtime::CancellationToken* cancel = nullptr,
                                           CaptureLimits limits = kRoomy) {
  ChildSpec spec{.program = "sh", .args = {"-c", script}};
  return run_child(spec, limits, Clock::now() + budget, cancel);
}

// Runs `script` with a deadline that has passed by the time the run watches the child,
// holding the run once started until `ready(pid)`: the deadline finds the child exactly as
// the test arranged it, however slow or fast the machine.
std::expected<ChildRun, ChildError> run_sh_held(const std::string& script,
                                                const std::function<bool(pid_t)>& ready) {
  ChildSpec spec{.program = "sh", .args = {"-c", script}, .on_started = [&](int pid) {
                   testing::wait_until([&] { return ready(pid); }, 60s);
                 }};
  return run_child(spec, kRoomy, Clock::now());
}

TEST(ChildProcess, CapturesBothStreamsAndTheExitStatus) {
  auto run = run_sh("printf out; printf err >&2; exit 3");
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->end, ChildEnd::Finished);
  EXPECT_TRUE(run->exited);
  EXPECT_EQ(run->out, "out");
  EXPECT_EQ(run->err, "err");
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_FALSE(run->term_signal.has_value());
}

TEST(ChildProcess, StandardInputIsDevNull) {
  // The host's own standard input carries the front end's requests; a child must never
  // read from it. Stand a pipe holding a request line in for it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "request\n", 8), 8);
  int saved = ::dup(0);
  ::dup2(fds[0], 0);
  auto run = run_sh(
      "readlink /proc/self/fd/0; if read line; then echo \"stole $line\"; else echo eof; fi");
  ::dup2(saved, 0);
  ::close(saved);
  char left[16] = {};
  ::close(fds[1]);
  auto n = ::read(fds[0], left, sizeof left);
  ::close(fds[0]);
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->out, "/dev/null\neof\n");
  EXPECT_EQ(std::string(left, n > 0 ? n : 0), "request\n");
}

TEST(ChildProcess, RunsInItsOwnProcessGroup) {
  auto run = run_sh("echo $$; cut -d' ' -f5 /proc/$$/stat");
  ASSERT_TRUE(run.has_value()) << run.error().message;
  std::istringstream lines(run->out);
  pid_t pid = 0, pgid = 0;
  lines >> pid >> pgid;
  EXPECT_NE(pid, 0);
  EXPECT_EQ(pid, pgid);
  EXPECT_NE(pgid, ::getpgrp());
}

TEST(ChildProcess, StartFailuresAreErrorsNotExitStatuses) {
  testing::TempFolder tmp;
  auto not_executable = tmp.path() / "plain.txt";
  std::ofstream(not_executable) << "#!/bin/sh\necho hi\n";
  ::chmod(not_executable.c_str(), 0644);

  // A working folder that cannot be entered is named: the program is not at fault.
  const auto missing = tmp.path() / "missing";
  struct Case {
    const char* name;
    ChildSpec spec;
    std::string message;
  } cases[] = {
      {"missing program", {.program = "zelk-no-such-program"}, "No such file or directory"},
      {"not executable", {.program = not_executable.string()}, "Permission denied"},
      {"missing working folder",
       {.program = "true", .cwd = missing},
       "working folder " + missing.string() + ": No such file or directory"},
      {"working folder is a file",
       {.program = "true", .cwd = not_executable},
       "working folder " + not_executable.string() + ": Not a directory"},
      {"missing program in a good folder",
       {.program = "zelk-no-such-program", .cwd = tmp.path()},
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto run = run_child(c.spec, kRoomy, Clock::now() + 30s);
    ASSERT_FALSE(run.has_value()) << c.name;
    EXPECT_EQ(run.error().stage, ChildError::Stage::Spawn) << c.name;
    EXPECT_EQ(run.error().message, c.message) << c.name;
  }
}

TEST(ChildProcess, WorkingFolderAndEnvironmentChanges) {
  testing::TempFolder tmp;
  ::setenv("ZELK_TEST_REMOVED", "still here", 1);
  ::setenv("ZELK_TEST_REPLACED", "old", 1);
  ChildSpec spec{
      .program = "sh",
      .args = {"-c",
               "pwd; echo \"${ZELK_TEST_REMOVED-unset}|$ZELK_TEST_REPLACED|$ZELK_TEST_ADDED\""},
      .cwd = tmp.path(),
      .env = {{"ZELK_TEST_REMOVED", std::nullopt},
              {"ZELK_TEST_REPLACED", "new"},
              {"ZELK_TEST_ADDED", "added"}}};
  auto run = run_child(spec, kRoomy, Clock::now() + 30s);
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->out, std::filesystem::canonical(tmp.path()).string() + "\nunset|new|added\n");
}

TEST(ChildProcess, HostDescriptorsDoNotLeakIntoChildren) {
  // Another part of the host may hold a descriptor without close-on-exec; a child that
  // inherited a pipe end would keep someone else's stream open.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int high = ::fcntl(fds[1], F_DUPFD, 200);
  ASSERT_GE(high, 200);
  auto run = run_sh("for f in /proc/$$/fd/*; do echo \"${f##*/}\"; done");
  ::close(fds[0]);
  ::close(fds[1]);
  ::close(high);
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->out.find(std::to_string(high) + "\n"), std::string::npos) << run->out;
}

TEST(ChildProcess, ChildGetsDefaultSignalHandling) {
  // With SIGPIPE ignored by the host, `yes` would report a broken pipe instead of ending
  // quietly as it does in any shell.
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  auto run = run_sh("yes | head -c 4");
  ::signal(SIGPIPE, previous);
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->out, "y\ny\n");
  EXPECT_EQ(run->err, "");
}

TEST(ChildProcess, SignalledChildHasNoExitCode) {
  auto run = run_sh("kill -KILL $$");
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_TRUE(run->exited);
  EXPECT_FALSE(run->exit_code.has_value());
  EXPECT_EQ(run->term_signal, SIGKILL);
}

TEST(ChildProcess, KeepsTheFirstBytesAndDrainsTheRest) {
  // Far more than a pipe holds: the child must not stall once the limits are reached.
  auto run =
      run_sh("head -c 3000000 /dev/zero | tr '\\0' a; head -c 2000000 /dev/zero | tr '\\0' b >&2",
             30s, nullptr, {1000, 10});
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->end, ChildEnd::Finished);
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->out, std::string(1000, 'a'));
  EXPECT_EQ(run->err, std::string(10, 'b'));
  EXPECT_TRUE(run->out_dropped);

  // A reader that has enough stops the keeping before the limit; the rest is drained.
  CaptureLimits until_a_line = kRoomy;
  until_a_line.stdout_enough = [](std::string_view kept) { return kept.contains('\n'); };
  run = run_sh("printf 'first\n'; head -c 3000000 /dev/zero | tr '\\0' a", 30s, nullptr,
               until_a_line);
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->exit_code, 0);
  ASSERT_TRUE(run->out.starts_with("first\n"));
  EXPECT_LT(run->out.size(), 3000000u);
  EXPECT_TRUE(run->out_dropped);
  // Output that ends within what was kept drops nothing.
  run = run_sh("printf 'only\n'", 30s, nullptr, until_a_line);
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->out, "only\n");
  EXPECT_FALSE(run->out_dropped);
}

TEST(ChildProcess, DeadlineKillsTheWholeGroup) {
  testing::TempFolder tmp;
  auto pid_file = tmp.path() / "grandchild.pid";
  auto run = run_sh_held("sleep 1000 & echo $! > '" + pid_file.string() + "'; wait",
                         [&](pid_t) { return testing::read_pid_file(pid_file) > 0; });
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->end, ChildEnd::Deadline);
  EXPECT_FALSE(run->exited);
  EXPECT_EQ(run->term_signal, SIGKILL);
  pid_t grandchild = testing::read_pid_file(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(grandchild); }));
}

TEST(ChildProcess, CancellationKillsTheWholeGroup) {
  testing::TempFolder tmp;
  auto pid_file = tmp.path() / "grandchild.pid";
  runtime::CancellationToken token;
  std::thread canceller([&] {
    testing::wait_until([&] { return testing::read_pid_file(pid_file) > 0; }, 30s);
    token.cancel();
  });
  auto run = run_sh("sleep 1000 & echo $! > '" + pid_file.string() + "'; wait", 60s, &token);
  canceller.join();
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->end, ChildEnd::Cancelled);
  pid_t grandchild = testing::read_pid_file(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(grandchild); }));
}

TEST(ChildProcess, AlreadyCancelledTokenEndsAtOnce) {
  runtime::CancellationToken token;
  token.cancel();
  auto run = run_sh("sleep 1000", 60s, &token);
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->end, ChildEnd::Cancelled);
}

TEST(ChildProcess, LeftoverProcessHoldingTheOutputEndsAtTheDeadline) {
  // The child itself is done; what it left in the background keeps the pipe open. The run
  // is held until the child has ended, so the deadline passes before the exit and the
  // output were seen: both still count.
  auto run =
      run_sh_held("sleep 1000 & echo $!", [](pid_t pid) { return !testing::process_alive(pid); });
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->end, ChildEnd::Deadline);
  EXPECT_TRUE(run->exited);
  EXPECT_EQ(run->exit_code, 0);
  pid_t leftover = std::stoi(run->out);
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(leftover); }));
}

TEST(ChildProcess, TokenOutlivingTheRunIsHarmless) {
  runtime::CancellationToken token;
  auto run = run_sh("echo done", 30s, &token);
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->out, "done\n");
  token.cancel();  // the run is over; its wake-up must not touch a closed descriptor
  auto again = run_sh("echo again");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->out, "again\n");
}

}  // namespace
}  // namespace zelk::platform
