#pragma once
// What /proc says about the processes of a session, for ending a terminal's whole session.
#include <vector>

namespace zelk::platform {

// Processes that are alive (not zombies) in the session led by `session_id`, or in the
// process group `session_id`.
std::vector<int> live_processes_of_session(int session_id);

}  // namespace zelk::platform
