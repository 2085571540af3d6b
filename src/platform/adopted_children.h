#pragma once
// Orphans come back to the host. As a child subreaper it adopts every descendant whose
// parent ends, one that left its terminal's session with setsid included, so nothing a
// terminal started can slip out of reach. Children the host started itself are reaped by
// whoever started them; adopted ones are reaped here.
#include <functional>

namespace zelk::platform {

// Makes this process the subreaper of its descendants; false where the kernel refuses.
bool become_child_subreaper();

// Runs `start`, which starts one child and answers its pid (or -1), and records the pid as
// one the host started itself, so it is never reaped as an adopted orphan. Nothing is
// reaped while `start` runs.
int start_owned_child(const std::function<int()>& start);

// Forgets a child the host started once its owner has reaped it.
void forget_owned_child(int pid);

// Reaps the adopted children that have ended. Does nothing unless this process is a
// subreaper: without that every orphan goes to init, and any other child is someone's own.
void reap_adopted_children();

}  // namespace zelk::platform
