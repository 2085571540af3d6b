#pragma once
// Whether a process id names a running process (of any user), for records that carry the
// id of their writer.

namespace zelk::runtime {

// False for ids that name no single process (0 and below).
bool process_alive(int pid);

}  // namespace zelk::runtime
