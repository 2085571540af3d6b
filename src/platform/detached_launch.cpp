#include "platform/detached_launch.h"

#include <thread>

#include "platform/child_exit.h"
#include "platform/environment.h"

namespace zelk::platform {

std::expected<int, SpawnFailure> launch_detached(const std::string& program) {
  SpawnOptions options;
  options.io = ChildIo::Detached;
  options.program = program;
  options.argv = {program};
  options.env = child_environment({});
  auto child = spawn_child(options);
  if (!child) return std::unexpected(child.error());
  const int pid = child->pid;
  // Nobody waits for the program's answer, but it must not stay behind as a zombie.
  std::thread([pid] { reap(pid); }).detach();
  return pid;
}

}  // namespace zelk::platform
