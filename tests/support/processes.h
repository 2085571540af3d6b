#pragma once
// What /proc says about processes, for tests that follow the shells a host starts.
#include <sys/types.h>

#include <optional>
#include <set>
#include <string>

namespace zelk::testing {

// The live child processes of `parent` (zombies excluded).
std::set<pid_t> live_children(pid_t parent);

// The live children of `parent` named `name` that have finished starting and lead the
// foreground group of their terminal: the ones a ctrl-c typed there reaches. A shell's child
// is its own name only once it has exec'd, and joins the foreground only after its fork.
std::set<pid_t> foreground_children(pid_t parent, const std::string& name);

// The live processes of the process group `pgid` (zombies excluded).
std::set<pid_t> live_group_members(pid_t pgid);

// Waits until no live process of the group `pgid` is left; false if some is still there after
// wait_until's time. A killed group's members take their SIGKILL only when next scheduled, a
// moment after whoever killed them has reaped the leader; a killed grandchild may linger as a
// zombie until its new parent reaps it.
bool group_gone(pid_t pgid);

// True while `pid` exists and is not a zombie.
bool process_alive(pid_t pid);
// The first line of /proc/<pid>/stat, or none once the process is gone (also between the
// open and the read).
std::optional<std::string> proc_stat_line(pid_t pid);

struct ProcessIds {
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
};

// The parent, process group and session of `pid`, zombie or not; none once it is gone.
std::optional<ProcessIds> process_ids(pid_t pid);

}  // namespace zelk::testing
