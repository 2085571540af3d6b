/*
 * Makes mesh tasks and keeps the message board, a queue bounded by its own max_posts. Both makers
 * test for blank text first and only then draw a fresh id and the current time, so a refused call
 * adds nothing to the board. Reading the board gives a copy in posting order, oldest first.
 */
#include "mesh/engine.h"
#include "text/utf8.h"
#include "text/uuid.h"

namespace zelk::mesh {
namespace {

bool blank_text(std::string_view text) {
  return text::trim_whitespace(text).empty();
}

}  // namespace

MeshResult<MeshTask> create_mesh_task(std::string title, std::string payload,
                                      std::optional<std::string> capability) {
  if (blank_text(title)) {
    return std::unexpected(MeshError{MeshErrorKind::Dispatch, "task title cannot be empty"});
  }
  if (blank_text(payload)) {
    return std::unexpected(MeshError{MeshErrorKind::Dispatch, "task payload cannot be empty"});
  }
  return MeshTask{text::Uuid::new_v4().to_string(), std::move(title), std::move(payload),
                  std::move(capability), text::now_utc()};
}

MeshResult<MeshBoardPost> post_mesh_board_message(MeshBoard& board, std::string author,
                                                  std::string content, MeshPostKind kind,
                                                  std::optional<std::string> topic) {
  if (blank_text(author)) {
    return std::unexpected(MeshError{MeshErrorKind::Board, "author cannot be empty"});
  }
  if (blank_text(content)) {
    return std::unexpected(MeshError{MeshErrorKind::Board, "content cannot be empty"});
  }
  // The new post joins at the back before old ones leave at the front: with max_posts 3 and three
  // posts held, the fourth is added and the first is dropped.
  board.posts.push_back(MeshBoardPost{text::Uuid::new_v4().to_string(), kind, std::move(author),
                                      std::move(content), std::move(topic), text::now_utc()});
  while (board.posts.size() > board.max_posts) board.posts.pop_front();
  return board.posts.back();
}

std::vector<MeshBoardPost> list_mesh_board_posts(const MeshBoard& board) {
  return {board.posts.begin(), board.posts.end()};
}

}  // namespace zelk::mesh
