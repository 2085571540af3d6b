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
  explicit SleepingChildren(int count) {
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
    for (int i = 0; i < count; ++i) {
      pid_t pid = -1;
      if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) break;
      pids_.push_back(pid);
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
// long it grows: children started since the last call are in it, reaped ones are gone. Eight
// hundred ids take more than one read of the file.
TEST(ProcessSessions, TheMainThreadsChildrenAreListedAsTheyAreAtEachCall) {
  ASSERT_EQ(::getpid(), ::gettid()) << "the test runs on the main thread";
  for (const int count : {1, 3, 800}) {
    SCOPED_TRACE(std::to_string(count) + " children");
    const auto before = children_of_main_thread();
    ASSERT_TRUE(before.has_value());

    SleepingChildren children(count);
    ASSERT_EQ(children.pids().size(), static_cast<std::size_t>(count));
    std::size_t text_bytes = 0;
    for (pid_t pid : children.pids()) text_bytes += std::to_string(pid).size() + 1;
    if (count == 800) {
      ASSERT_GT(text_bytes, 4096u);
    }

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
