#include "platform/adopted_children.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>

#include "platform/process_sessions.h"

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

}  // namespace

bool become_child_subreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return false;
  subreaper = true;
  return true;
}

int start_owned_child(const std::function<int()>& start) {
  auto& children = owned();
  std::lock_guard lock(children.mutex);
  const int pid = start();
  if (pid > 0) children.pids.insert(pid);
  return pid;
}

void forget_owned_child(int pid) {
  auto& children = owned();
  std::lock_guard lock(children.mutex);
  children.pids.erase(pid);
}

void reap_adopted_children() {
  if (!subreaper) return;
  auto& children = owned();
  std::lock_guard lock(children.mutex);
  for (int pid : ended_children_of(::getpid())) {
    if (children.pids.contains(pid)) continue;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace zelk::platform
