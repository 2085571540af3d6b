#pragma once
// Starting a program the host does not wait for (an application the user asked for).
#include <expected>
#include <string>

#include "platform/spawn.h"

namespace zelk::platform {

// Starts `program` (a path) with no arguments and the host's environment, in a new session,
// with /dev/null as standard input, output and error: the host's standard output carries
// the front end's protocol, so nothing the program prints may reach it. A thread of its own
// reaps the program when it ends. Answers its process id.
std::expected<int, SpawnFailure> launch_detached(const std::string& program);

}  // namespace zelk::platform
