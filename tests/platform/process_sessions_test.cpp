#include "platform/process_sessions.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

namespace zelk::platform {
namespace {

// Children of the calling thread, which here is the main one, as the host's adopted are.
class SleepingChildren {
 public:
  // Starts children until the kernel's list of their ids ("<pid> " each) takes at least
  // `list_bytes`, or one could not be started.
  explicit SleepingChildren(std::size_t list_bytes) {
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
    for (std::size_t bytes = 0; bytes < list_bytes;) {
      pid_t pid = -1;
      if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) break;
      pids_.push_back(pid);
      bytes += std::to_string(pid).size() + 1;
    }
  }
  ~SleepingChildren() { end_all(); }
  SleepingChildren(const SleepingChildren&) = delete;
  SleepingChildren& operator=(const SleepingChildren&) = delete;

  void end_all() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    pids_.clear();
  }
  const std::vector<pid_t>& pids() const { return pids_; }
  std::size_t list_bytes() const {
    std::size_t bytes = 0;
    for (pid_t pid : pids_) bytes += std::to_string(pid).size() + 1;
    return bytes;
  }

 private:
  std::vector<pid_t> pids_;
};

bool lists_all(const std::vector<int>& listed, const std::vector<pid_t>& pids) {
  return std::ranges::all_of(pids, [&](pid_t pid) { return std::ranges::count(listed, pid) == 1; });
}

bool lists_none(const std::vector<int>& listed, const std::vector<pid_t>& pids) {
  return std::ranges::none_of(pids, [&](pid_t pid) { return std::ranges::count(listed, pid) > 0; });
}

// The list is read afresh at every call, however often it was read before, and whole however
// long it grows: children started since the last call are in it, reaped ones are gone. The
// longest list takes more than one 4 KiB read of the file.
TEST(ProcessSessions, TheMainThreadsChildrenAreListedAsTheyAreAtEachCall) {
  ASSERT_EQ(::getpid(), ::gettid()) << "the test runs on the main thread";
  for (const std::size_t list_bytes : {1u, 16u, 4097u}) {
    SCOPED_TRACE(std::to_string(list_bytes) + " bytes of ids");
    const auto before = children_of_main_thread();
    ASSERT_TRUE(before.has_value());

    SleepingChildren children(list_bytes);
    ASSERT_GE(children.list_bytes(), list_bytes) << "could not start enough children";

    const auto during = children_of_main_thread();
    ASSERT_TRUE(during.has_value());
    EXPECT_TRUE(lists_all(*during, children.pids()));
    EXPECT_TRUE(lists_none(*before, children.pids()));

    const std::vector<pid_t> started = children.pids();
    children.end_all();
    const auto after = children_of_main_thread();
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(lists_none(*after, started));
  }
}

}  // namespace
}  // namespace zelk::platform
