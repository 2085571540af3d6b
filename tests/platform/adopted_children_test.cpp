#include "platform/adopted_children.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_exit.h"
#include "platform/child_process.h"
#include "platform/spawn.h"
#include "support/processes.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace zelk::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs `script` with sh in `cwd` (none: here) and waits for its end.
std::expected<ChildRun, ChildError> run_script(const std::string& script,
                                               std::optional<std::filesystem::path> cwd = {}) {
  ChildSpec spec{.program = "sh", .args = {"-c", script}, .cwd = std::move(cwd)};
  return run_child(spec, {1 << 20, 1 << 20}, Clock::now() + 60s);
}

// A grandchild that outlives its parent comes to this process, and one that ends only after
// its parent was reaped (and with it every pass that reaped) is still reaped as it ends: the
// killed grandchildren of a hung program used to stay zombies until some later child ended.
// A child this process started and has not reaped yet may stand ahead of it in the kernel's
// queue; its status stays its owner's.
TEST(AdoptedChildren, AnOrphanThatEndsAfterEveryReapIsReapedWhenItEnds) {
  ASSERT_TRUE(become_child_subreaper());
  for (const bool owned_ended_ahead : {false, true}) {
    for (const bool killed : {false, true}) {
      SCOPED_TRACE(owned_ended_ahead ? "an ended child of an owner waits ahead of it" : "alone");
      SCOPED_TRACE(killed ? "the orphan is killed" : "the orphan ends by itself");
      zelk::testing::TempFolder folder;
      const auto release = folder.path() / "release";
      ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);

      std::optional<SpawnedChild> ahead;
      if (owned_ended_ahead) {
        auto started =
            spawn_child(program_options(ChildIo::Pipes, "sh", {"-c", "exit 7"}, {}, std::nullopt));
        ASSERT_TRUE(started.has_value());
        ahead = std::move(*started);
        ASSERT_TRUE(zelk::testing::wait_until([&] {
          auto status = peek_exit(ahead->pid);
          return status && status->has_value();
        }));
      }

      // The child leaves behind a grandchild that waits for the release, and tells its id.
      auto run = run_script("(read line < release) >/dev/null 2>&1 & echo $!", folder.path());
      ASSERT_TRUE(run.has_value()) << run.error().message;
      ASSERT_EQ(run->exit_code, 0);
      const pid_t orphan = std::stoi(run->out);
      const auto ids = zelk::testing::process_ids(orphan);
      ASSERT_TRUE(ids.has_value());
      ASSERT_EQ(ids->parent, ::getpid()) << "the grandchild was not adopted";

      // It ends now, after every reap so far.
      if (killed) {
        ASSERT_EQ(::kill(orphan, SIGKILL), 0);
      } else {
        std::ofstream(release) << "go\n";
      }
      EXPECT_TRUE(zelk::testing::wait_until([&] {
        return !std::filesystem::exists("/proc/" + std::to_string(orphan));
      })) << "the orphan stayed a zombie";

      if (ahead) {
        auto status = reap(ahead->pid);
        ASSERT_TRUE(status.has_value()) << "the owner's child was reaped by someone else";
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 7);
      }
    }
  }
}

// A child some thread of this process started itself is its owner's even when a pass runs
// between its end and its owner's wait: one another thread forks without telling anyone
// (as a library might), and one the main thread starts through start_owned_child. Only the
// main thread's children can be adopted ones.
TEST(AdoptedChildren, APassBetweenAChildsEndAndItsOwnersWaitLeavesItToItsOwner) {
  ASSERT_TRUE(become_child_subreaper());
  const auto start_and_wait = [](const std::function<pid_t()>& start) -> std::string {
    const pid_t pid = start();
    if (pid == 0) ::_exit(5);
    if (pid < 0) return "fork failed";
    if (!zelk::testing::wait_until([&] {
          auto status = peek_exit(pid);
          return !status || status->has_value();
        })) {
      return "the child did not end";
    }
    reap_ended_adopted_children();
    auto status = reap(pid);
    if (!status) return "the owner's wait failed: " + std::string(std::strerror(status.error()));
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 5) return "wrong status";
    return "";
  };

  std::string failure;
  std::thread([&] { failure = start_and_wait([] { return ::fork(); }); }).join();
  EXPECT_EQ(failure, "") << "forked by another thread";

  failure = start_and_wait([] { return start_owned_child([] { return ::fork(); }); });
  EXPECT_EQ(failure, "") << "started by the main thread as its own";
}

// Orphans end all the while children run on several threads: each owner still gets its
// own child's status, never a failed wait.
TEST(AdoptedChildren, OwnersKeepTheirChildrenWhileOrphansAreReaped) {
  ASSERT_TRUE(become_child_subreaper());
  constexpr int kThreads = 4;
  constexpr int kRuns = 25;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRuns; ++i) {
        const int code = 1 + (t * kRuns + i) % 100;
        auto run = run_script("(exit 0) >/dev/null & exit " + std::to_string(code));
        if (!run) {
          failures[t] += run.error().message + "; ";
        } else if (run->exit_code != code) {
          failures[t] += "run " + std::to_string(i) + " answered " +
                         std::to_string(run->exit_code.value_or(-1)) + "; ";
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace zelk::platform
