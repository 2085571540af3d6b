#pragma once
// The records of the agent mesh: peers, tasks, dispatches, board posts, the loop, the error
// of every mesh operation, and the task tracker's record.
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/rfc3339.h"

namespace zelk::mesh {

using Time = text::TimePoint;

struct MeshPeer {
  std::string id;
  std::string name;
  std::string role;
  std::vector<std::string> capabilities;
  std::optional<std::string> endpoint;
  bool online = true;
  Time registered_at{};
  Time last_seen_at{};
};

struct MeshTask {
  std::string id;
  std::string title;
  std::string payload;
  std::optional<std::string> capability;
  Time created_at{};
};

struct MeshDispatch {
  std::string task_id;
  std::string target;  // as the caller gave it
  bool accepted = false;
  std::optional<std::string> error;
  Time created_at{};
};

enum class MeshPostKind { Note, Task, Result, Error };

struct MeshBoardPost {
  std::string id;
  MeshPostKind kind = MeshPostKind::Note;
  std::string author;
  std::string content;
  std::optional<std::string> topic;
  Time created_at{};
};

enum class MeshRoundStatus { Pending, Dispatched, Completed, Failed };

struct MeshLoopRound {
  std::uint64_t index = 0;
  MeshTask task;
  MeshRoundStatus status = MeshRoundStatus::Pending;
  std::vector<MeshDispatch> dispatches;
  std::optional<std::string> result;
  std::optional<std::string> error;
  Time started_at{};
  std::optional<Time> completed_at;
};

struct MeshLoopState {
  bool active = false;
  std::uint64_t iteration = 0;
  std::uint32_t peer_count = 0;
  std::uint64_t max_rounds = 5;
  std::optional<std::string> current_goal;
  std::vector<MeshLoopRound> rounds;
};

struct MeshPeerSummary {
  std::string id;
  std::string name;
  std::string role;
  bool online = false;
};

enum class MeshErrorKind { Registry, Board, Dispatch, Loop, Federation, Internal };

struct MeshError {
  MeshErrorKind kind;
  std::string message;
};

// The kind's prefix ("Dispatch error: ", "Loop coordination error: ", ...) and the message.
std::string fmt_mesh_error(const MeshError& error);

struct MeshRegistry {
  std::unordered_map<std::string, MeshPeer> peers;
  // Capability word to the ids of the peers listing it, in the order they last registered.
  std::unordered_map<std::string, std::vector<std::string>> capability_index;
};

struct MeshBoard {
  std::deque<MeshBoardPost> posts;  // oldest first
  std::size_t max_posts = 500;
};

// The tracked state of one task: "claimed", "completed" or "failed". Its times end in +00:00.
struct MeshTaskRecord {
  std::string id;
  std::string target;
  std::string payload;
  std::string status;
  std::string claimed_at;
  std::string updated_at;
  std::optional<std::string> result;
  std::optional<std::string> last_block_reason;
  std::optional<nlohmann::json> evidence;
};

// Engine times: RFC 3339 ending in Z. Task tracker times: ending in +00:00.
std::string mesh_time_text(Time t);
std::string tracker_now_text();

nlohmann::json to_json(const MeshPeer& peer);
nlohmann::json to_json(const MeshTask& task);
nlohmann::json to_json(const MeshDispatch& dispatch);
nlohmann::json to_json(const MeshBoardPost& post);
nlohmann::json to_json(const MeshLoopRound& round);
nlohmann::json to_json(const MeshLoopState& loop);

}  // namespace zelk::mesh
