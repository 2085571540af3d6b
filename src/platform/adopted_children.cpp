#include "platform/adopted_children.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/process_sessions.h"
#include "runtime/thread_name.h"

namespace zelk::platform {
namespace {

std::atomic<bool> subreaper{false};

struct OwnedChildren {
  std::mutex mutex;
  std::set<int> pids;
};

// Never destroyed: a detached reaper thread may forget its child while the process exits,
// after static objects are gone.
OwnedChildren& owned() {
  static auto* children = new OwnedChildren;
  return *children;
}

// Reaps `pid` if it has ended; whether it was reaped.
bool reap_if_ended(int pid) {
  for (;;) {
    const int reaped = ::waitpid(pid, nullptr, WNOHANG);
    if (reaped >= 0 || errno != EINTR) return reaped == pid;
  }
}

// The children of the main thread that the host did not start: every orphan it adopted.
// None where the kernel does not list children.
std::optional<std::vector<int>> adopted_locked(const OwnedChildren& children) {
  auto listed = children_of_main_thread();
  if (listed) std::erase_if(*listed, [&](int pid) { return children.pids.contains(pid); });
  return listed;
}

// Only an adopted child is ever reaped here, never a child some thread of this process
// started and will wait for. The kernel gives every orphan to the main thread, while a
// child stays with the thread that started it: children of other threads are never looked
// at, and those the main thread starts are recorded as owned under the lock their start holds.
// The kernel's own queue is looked at first (waitid with WNOWAIT takes nothing): an ended
// child it names is reaped when adopted. Any other child at its head, still waiting for its
// owner, hides those behind it; then each adopted child is tried by its id.
void reap_locked(const OwnedChildren& children) {
  std::optional<std::vector<int>> adopted;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return;  // no children at all
    }
    if (info.si_pid == 0) return;  // none has ended
    if (!adopted) adopted = adopted_locked(children);
    if (!adopted) break;
    if (std::ranges::find(*adopted, info.si_pid) == adopted->end()) break;
    if (!reap_if_ended(info.si_pid)) break;
  }
  if (adopted) {
    for (int pid : *adopted) reap_if_ended(pid);
    return;
  }
  // Where the kernel lists no children the threads cannot be told apart: what the host did
  // not record as its own counts as adopted.
  for (int pid : ended_children_of(::getpid())) {
    if (!children.pids.contains(pid)) reap_if_ended(pid);
  }
}

// Every adopted child is reaped here as it ends, whenever that is (a killed grandchild dies
// a moment after the child it outlived is reaped): SIGCHLD says so.
void start_reaper_thread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    runtime::name_this_thread("zelk-reaper");
    for (int signal = 0;;) {
      if (::sigwait(&set, &signal) != 0) continue;
      reap_ended_adopted_children();
    }
  }).detach();
}

}  // namespace

bool become_child_subreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return false;
  subreaper = true;
  static std::once_flag reaper;
  std::call_once(reaper, start_reaper_thread);
  return true;
}

int start_owned_child(const std::function<int()>& start) {
  auto& children = owned();
  std::lock_guard lock(children.mutex);
  const int pid = start();
  if (pid > 0) children.pids.insert(pid);
  return pid;
}

// No pass here: the reaper thread hears of every end, and a pass per reaped child made the
// owners queue on the lock when many children end at once.
void forget_owned_child(int pid) {
  auto& children = owned();
  std::lock_guard lock(children.mutex);
  children.pids.erase(pid);
}

void reap_ended_adopted_children() {
  if (!subreaper) return;
  auto& children = owned();
  std::lock_guard lock(children.mutex);
  reap_locked(children);
}

bool with_adopted_children(const std::function<void(const AdoptedList&)>& visit) {
  static const bool kernel_lists_children = children_of_main_thread().has_value();
  if (!subreaper || !kernel_lists_children) return false;
  auto& children = owned();
  std::lock_guard lock(children.mutex);
  visit([&] { return adopted_locked(children).value_or(std::vector<int>{}); });
  return true;
}

}  // namespace zelk::platform
