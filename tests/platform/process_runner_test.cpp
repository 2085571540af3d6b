/*
 * Runs real commands through run_process and checks what comes back: exit code, captured texts,
 * and the flags for time-out and truncation. A request that cannot start or is cancelled gives an
 * error text, while a time-out still gives a result. Where timing matters, tests hold the run in
 * on_started or wait for a pid file the script writes, so that they check a known state. Time-out
 * and cancellation must end the whole process group, so those tests follow a background
 * grandchild.
 */
#include "platform/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/pid_file.h"
#include "support/processes.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace zelk::platform {
namespace {

using namespace std::chrono_literals;

ProcessRequest sh(std::string script) {
  ProcessRequest request;
  request.program = "sh";
  request.args = {"-c", std::move(script)};
  return request;
}

TEST(ProcessRunner, ReportsExitCodesAndBothTexts) {
  struct Case {
    const char* script;
    int exit_code;
    const char* out;
    const char* err;
  } cases[] = {
      {"echo hello", 0, "hello\n", ""},
      {"echo oops >&2; exit 1", 1, "", "oops\n"},
      {"printf partial; exit 42", 42, "partial", ""},
  };
  for (const auto& c : cases) {
    auto out = run_process(sh(c.script));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(out->stdout, c.out) << c.script;
    EXPECT_EQ(out->stderr, c.err) << c.script;
    EXPECT_FALSE(out->timed_out);
    EXPECT_FALSE(out->truncated);
  }
}

TEST(ProcessRunner, MissingProgramIsASpawnError) {
  ProcessRequest request;
  request.program = "zelk-no-such-program";
  request.args = {"--version"};
  auto out = run_process(request);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "spawn zelk-no-such-program: No such file or directory");
}

// With an inherited standard input the child could take a line meant for the parent, or block;
// here `read` fails at once and the else branch runs.
TEST(ProcessRunner, ChildReadingStandardInputSeesEndOfInput) {
  auto out = run_process(sh("if read line; then echo \"stole: $line\"; else echo eof; fi"));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->stdout, "eof\n");
}

// Reaching a limit already counts as truncated: 99 bytes under a limit of 100 give false, exactly
// 100 give true.
TEST(ProcessRunner, LimitsAndTruncation) {
  struct Case {
    const char* name;
    const char* script;
    std::uint64_t stdout_limit;
    std::uint64_t stderr_limit;
    std::size_t out_bytes;
    std::size_t err_bytes;
    bool truncated;
  } cases[] = {
      {"below both limits", "head -c 99 /dev/zero", 100, 100, 99, 0, false},
      {"exactly the stdout limit", "head -c 100 /dev/zero", 100, 100, 100, 0, true},
      {"exactly the stderr limit", "head -c 100 /dev/zero >&2", 100, 100, 0, 100, true},
      {"far beyond both limits", "head -c 5000000 /dev/zero; head -c 5000000 /dev/zero >&2", 4096,
       512, 4096, 512, true},
  };
  for (const auto& c : cases) {
    auto request = sh(c.script);
    request.stdout_limit = c.stdout_limit;
    request.stderr_limit = c.stderr_limit;
    auto out = run_process(request);
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error();
    // Holds for the 5,000,000-byte case too: output past the limit must still be drained, or head
    // would block on a full pipe or fail to write.
    EXPECT_EQ(out->exit_code, 0) << c.name;
    EXPECT_EQ(out->stdout.size(), c.out_bytes) << c.name;
    EXPECT_EQ(out->stderr.size(), c.err_bytes) << c.name;
    EXPECT_EQ(out->truncated, c.truncated) << c.name;
  }
}

TEST(ProcessRunner, InvalidUtf8IsReplaced) {
  auto request = sh("printf 'a\\377b'; printf '\\303\\251\\303\\251' >&2");
  request.stderr_limit = 3;  // cuts the second "é" after its first byte
  auto out = run_process(request);
  ASSERT_TRUE(out.has_value()) << out.error();
  // Octal 377 is never valid in UTF-8 and becomes U+FFFD, three bytes. The literal is split
  // because \xBDb would read the b as another hex digit.
  EXPECT_EQ(out->stdout,
            "a\xEF\xBF\xBD"
            "b");
  // The limit counts raw bytes: C3 A9 C3 is 3 bytes, and replacing the lone C3 makes the text 5
  // bytes long.
  EXPECT_EQ(out->stderr, "\xC3\xA9\xEF\xBF\xBD");
}

TEST(ProcessRunner, TimeOutKillsTheWholeGroup) {
  testing::TempFolder tmp;
  auto pid_file = tmp.path() / "grandchild.pid";
  // `$!` is the background sleep's id, and `wait` keeps the shell alive so that the time-out finds
  // both.
  auto request = sh("echo early; sleep 1000 & echo $! > '" + pid_file.string() + "'; wait");
  request.timeout = 2s;
  // Held until the script has written the id: the time-out finds it waiting, however slow
  // the machine.
  request.on_started = [&](int) {
    testing::wait_until([&] { return testing::read_pid_file(pid_file) > 0; }, 60s);
  };
  auto out = run_process(request);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_TRUE(out->timed_out);
  EXPECT_FALSE(out->exit_code.has_value());
  // A timed-out run drops what the script printed, here the word early, and puts its own message
  // in standard error.
  EXPECT_EQ(out->stdout, "");
  EXPECT_EQ(out->stderr, "sh timed out after 2s");
  EXPECT_FALSE(out->truncated);
  pid_t grandchild = testing::read_pid_file(pid_file);
  ASSERT_GT(grandchild, 0);
  // Polled, as a killed process can take a moment to disappear.
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(grandchild); }));
}

TEST(ProcessRunner, TimeOutMessageUsesWholeSeconds) {
  ProcessRequest request;
  request.program = "sleep";
  request.args = {"1000"};
  request.timeout = 1500ms;
  auto out = run_process(request);
  ASSERT_TRUE(out.has_value()) << out.error();
  // 1500 ms is cut to 1 s, not rounded up to 2.
  EXPECT_EQ(out->stderr, "sleep timed out after 1s");
}

TEST(ProcessRunner, FinishedChildWithLeftoverProcessIsNotATimeOut) {
  // The background sleep inherits the output pipes and keeps them open, so the run cannot count on
  // end of output; the shell's exit has to be enough.
  auto request = sh("echo started; sleep 1000 & exit 5");
  // The time-out has passed by the time the run watches the script, which is held until it
  // has ended: its exit and output were never seen before the time-out.
  request.timeout = 0s;
  request.on_started = [](int pid) {
    testing::wait_until([&] { return !testing::process_alive(pid); }, 60s);
  };
  auto out = run_process(request);
  ASSERT_TRUE(out.has_value()) << out.error();
  // A child that has already ended wins over an expired time-out.
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->exit_code, 5);
  EXPECT_EQ(out->stdout, "started\n");
}

TEST(ProcessRunner, CancellationKillsTheGroupAndFails) {
  testing::TempFolder tmp;
  auto pid_file = tmp.path() / "grandchild.pid";
  runtime::CancellationToken token;
  auto request = sh("sleep 1000 & echo $! > '" + pid_file.string() + "'; wait");
  request.cancel = token;
  // run_process blocks this thread, so the cancel comes from another one, once the grandchild
  // exists. Without the pid file it cancels after 30 seconds anyway, which lets the run end.
  std::thread canceller([&] {
    testing::wait_until([&] { return testing::read_pid_file(pid_file) > 0; }, 30s);
    token.cancel();
  });
  auto out = run_process(request);
  // Joined before the assertions: a failing ASSERT returns, and destroying a joinable thread ends
  // the program.
  canceller.join();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "sh cancelled");
  pid_t grandchild = testing::read_pid_file(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(grandchild); }));
}

TEST(ProcessRunner, WorkingFolderAndEnvironment) {
  testing::TempFolder tmp;
  auto request = sh("pwd; echo \"$ZELK_RUNNER_VALUE\"");
  request.cwd = tmp.path();
  request.env = {{"ZELK_RUNNER_VALUE", "set for the child"}};
  auto out = run_process(request);
  ASSERT_TRUE(out.has_value()) << out.error();
  // The temporary path may contain symbolic links, so it is resolved before being compared with
  // what `pwd` prints.
  EXPECT_EQ(out->stdout, std::filesystem::canonical(tmp.path()).string() + "\nset for the child\n");
}

TEST(ProcessRunner, ManyRunsAtOnce) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element without a lock and nothing is
  // reallocated.
  std::vector<std::string> outputs(8);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // `i` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      auto out = run_process(sh("echo " + std::to_string(i)));
      outputs[i] = out ? out->stdout : out.error();
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], std::to_string(i) + "\n");
}

}  // namespace
}  // namespace zelk::platform
