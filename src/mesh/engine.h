#pragma once
// The mesh engine: synchronous operations on the objects the caller passes in, with no
// input or output and no locks; the caller holds the mesh state's lock across each call.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/records.h"

namespace zelk::mesh {

template <typename T>
using MeshResult = std::expected<T, MeshError>;

// Registry.
MeshPeer new_mesh_peer(std::string id, std::string name, std::string role,
                       std::vector<std::string> capabilities);
MeshResult<void> register_mesh_peer(MeshRegistry& registry, MeshPeer peer);
// Planner, Builder and Reviewer, all online.
MeshRegistry create_local_mesh();
std::optional<MeshPeer> get_mesh_peer(const MeshRegistry& registry, std::string_view id);
// Sorted by name, byte order, stable.
std::vector<MeshPeer> list_mesh_peers(const MeshRegistry& registry);
std::vector<MeshPeerSummary> summarize_mesh_peers(const MeshRegistry& registry);
std::vector<MeshPeer> find_mesh_peers_by_capability(const MeshRegistry& registry,
                                                    std::string_view capability);

// Tasks and the board.
MeshResult<MeshTask> create_mesh_task(std::string title, std::string payload,
                                      std::optional<std::string> capability);
MeshResult<MeshBoardPost> post_mesh_board_message(MeshBoard& board, std::string author,
                                                  std::string content, MeshPostKind kind,
                                                  std::optional<std::string> topic);
std::vector<MeshBoardPost> list_mesh_board_posts(const MeshBoard& board);

// Dispatch and the loop.
using DispatchLog = std::vector<MeshDispatch>;

struct DispatchAck {
  std::string task_id;
  bool accepted = true;
};

void log_mesh_dispatch(DispatchLog& log, std::string task_id, std::string target, bool accepted,
                       std::optional<std::string> error);
// Every attempt on a named peer is logged; an accepted one is also posted on the board.
MeshResult<DispatchAck> dispatch_mesh_task(DispatchLog& log, const MeshTask& task,
                                           std::string_view target, const MeshRegistry& registry,
                                           MeshBoard& board);
// The task to every matching online peer, in order.
MeshResult<std::vector<MeshDispatch>> match_mesh_peer(DispatchLog& log, const MeshTask& task,
                                                      const MeshRegistry& registry,
                                                      MeshBoard& board);
MeshResult<void> start_mesh_loop(MeshLoopState& loop, std::string goal, std::uint64_t max_rounds);
MeshResult<MeshLoopState> tick_mesh_loop(MeshLoopState& loop, const MeshRegistry& registry,
                                         DispatchLog& log, MeshBoard& board);
MeshLoopState snapshot_mesh_loop(const MeshLoopState& loop);

}  // namespace zelk::mesh
