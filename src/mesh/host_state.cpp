/*
 * Builds the shared mesh state at start-up: the board's limit is set before its first post, then
 * the registry is filled.
 */
#include "mesh/host_state.h"

namespace zelk::mesh {

std::shared_ptr<MeshHostState> init_local_mesh() {
  auto state = std::make_shared<MeshHostState>();
  state->board.max_posts = 500;
  (void)post_mesh_board_message(state->board, "system", std::string(kStartupPost),
                                MeshPostKind::Note, "mesh");
  state->registry = create_local_mesh();
  return state;
}

}  // namespace zelk::mesh
