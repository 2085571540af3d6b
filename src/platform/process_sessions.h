#pragma once
// What /proc says about the processes of a session, for ending a terminal's whole session.
#include <functional>
#include <optional>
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

struct TerminalProcesses {
  std::vector<int> alive;
  // Some process could not be told yet: one inside an exec shows no environment until its
  // program is loaded. Look again.
  bool undecided = false;
};

// The same found in this process's own tree, for a child subreaper, to which everything a
// terminal started stays attached: the processes below the terminal's leader `session_id`,
// and among the orphans this process adopted (which `adopted` lists) those in its session or
// process group `session_id` or whose starting environment holds `marker`, with everything
// below them. Only these processes are read, however many others run on the machine. A
// leader known to have ended (`leader_ended`) has handed its children on to this process
// already, so it is not read.
TerminalProcesses processes_of_terminal_among(int session_id, std::string_view marker,
                                              const std::function<std::vector<int>()>& adopted,
                                              bool leader_ended);

// Everything alive whose starting environment holds an entry beginning with `tag_prefix`,
// and everything in the sessions of those, except this process and the session
// `spared_session` (the caller's own).
std::vector<int> live_processes_tagged(std::string_view tag_prefix, int spared_session);

// Children of `parent` that have ended and wait to be reaped.
std::vector<int> ended_children_of(int parent);

// The children of this process's main thread, ended ones included: the kernel hands every
// orphan a subreaper adopts to the first of its threads that is not exiting, the main one.
// None where the kernel does not list children (/proc/<pid>/task/<tid>/children).
std::optional<std::vector<int>> children_of_main_thread();

}  // namespace zelk::platform
