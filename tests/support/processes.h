#pragma once
// What /proc says about processes, for tests that follow the shells a host starts.
#include <sys/types.h>

#include <set>

namespace zelk::testing {

// The live child processes of `parent` (zombies excluded).
std::set<pid_t> live_children(pid_t parent);

// The live processes of the process group `pgid` (zombies excluded).
std::set<pid_t> live_group_members(pid_t pgid);

// True while `pid` exists and is not a zombie.
bool process_alive(pid_t pid);

}  // namespace zelk::testing
