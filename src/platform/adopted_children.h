#pragma once
// Orphans come back to the host. As a child subreaper it adopts every descendant whose
// parent ends, one that left its terminal's session with setsid included, so nothing a
// terminal started can slip out of reach. Children the host started itself are reaped by
// whoever started them; adopted ones are reaped here, as they end. The kernel hands every
// orphan to the main thread: a child another thread starts is never taken for adopted, one
// the main thread starts must go through start_owned_child.
#include <functional>
#include <vector>

namespace zelk::platform {

// Makes this process the subreaper of its descendants and starts the thread that reaps the
// adopted ones as they end; false where the kernel refuses. Call while the process has one
// thread: SIGCHLD is blocked for every thread started after, so that thread alone hears it.
bool become_child_subreaper();

// Runs `start`, which starts one child and answers its pid (or -1), and records the pid as
// one the host started itself, so it is never reaped as an adopted orphan. Nothing is
// reaped while `start` runs.
int start_owned_child(const std::function<int()>& start);

// Forgets a child the host started once its owner has reaped it. What the child left
// behind is adopted, and reaped by the subreaper's own thread as it ends.
void forget_owned_child(int pid);

// Reaps the adopted children that have ended, now, for a caller that has just killed some
// and must leave none behind; the subreaper's own thread reaps each as it ends.
void reap_ended_adopted_children();

// Lists the adopted children, ended ones included.
using AdoptedList = std::function<std::vector<int>()>;

// Runs `visit` with the means to list the adopted children. None of them is reaped until it
// returns, so no id it is given can pass to another process meanwhile. Answers false without
// calling it unless this process is a subreaper that can list its children.
bool with_adopted_children(const std::function<void(const AdoptedList&)>& visit);

}  // namespace zelk::platform
