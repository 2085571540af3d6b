#pragma once
// What /proc says about the processes of a session, for ending a terminal's whole session.
#include <string_view>
#include <vector>

namespace zelk::platform {

// Processes that are alive (not zombies) in the session led by `session_id`, or in the
// process group `session_id`.
std::vector<int> live_processes_of_session(int session_id);

// Everything alive that a terminal started: the processes of its session or process group
// `session_id`, those descended from its leader, and those among this process's descendants
// whose starting environment holds `marker` ("NAME=VALUE"; empty: not looked for), which
// is how one that left the session with setsid and was adopted by the host is known.
std::vector<int> live_processes_of_terminal(int session_id, std::string_view marker);

// Everything alive whose starting environment holds an entry beginning with `tag_prefix`,
// and everything in the sessions of those, except this process and the session
// `spared_session` (the caller's own).
std::vector<int> live_processes_tagged(std::string_view tag_prefix, int spared_session);

// Children of `parent` that have ended and wait to be reaped.
std::vector<int> ended_children_of(int parent);

}  // namespace zelk::platform
