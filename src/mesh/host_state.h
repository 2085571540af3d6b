#pragma once
// The host's one mesh state: board, dispatch log, loop, peer registry and task tracker behind
// one lock, built once at start-up and shared by every request and every agent turn.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "mesh/engine.h"

namespace zelk::mesh {

struct MeshHostState {
  std::mutex lock;  // guards every member below, held for the whole of one command
  MeshBoard board;
  DispatchLog dispatch_log;
  MeshLoopState loop;
  MeshRegistry registry;
  std::unordered_map<std::string, MeshTaskRecord> tasks;
};

inline constexpr std::string_view kStartupPost =
    "Local mesh ready (in-process). Federation / multi-machine mesh is deferred. Tasks are "
    "claimed but not auto-completed (MESH-002).";

// The start-up state: the start-up post by "system", the three built-in peers, an inactive
// loop of at most 5 rounds, no dispatches and no tasks.
std::shared_ptr<MeshHostState> init_local_mesh();

}  // namespace zelk::mesh
