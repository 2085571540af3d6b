#pragma once
// A turn request and a continuation request, each read once from the command's arguments at
// its edge, with the aliases and defaults of their keys. The engine, the continuation and
// nested jobs take these structs; nothing below the edge looks at the JSON again.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "conversation/records.h"
#include "protocol/error.h"
#include "runtime/cancellation.h"

namespace zelk::turn {

inline constexpr std::uint32_t kDefaultToolRounds = 6;
inline constexpr std::uint32_t kMaxToolRounds = 12;
inline constexpr std::size_t kMaxSkillNotes = 4;

struct TurnRequest {
  std::string message;
  std::string provider = "openai";
  // As given (an empty text included); none leaves the choice to the provider kind.
  std::optional<std::string> model;
  std::string conversation_id;
  // The id was made here for this request: no earlier run can have stored it, so the store
  // is not asked for it.
  bool new_conversation_id = false;
  std::string request_id;
  // Asked for by the caller; a "supervisor-" conversation is bridged whatever this says.
  bool bridge_chat_response = false;
  std::optional<std::string> agent_id;
  // Trimmed and never blank.
  std::optional<std::string> surface;
  bool deep_think = false;
  bool research = false;
  bool extremity = false;
  std::vector<std::string> skill_notes;
  // As given; none means the active workspace's folder.
  std::optional<std::string> workspace_root;
  // As given; none means the stored base URL or the kind's default.
  std::optional<std::string> base_url;
  bool tools_enabled = true;
  bool auto_handle_tools = false;
  conversation::ConversationMode mode = conversation::ConversationMode::Agent;
  std::uint32_t max_tool_rounds = kDefaultToolRounds;
  // The caller's own stop (a nested job's deadline): firing it cancels the turn as
  // agent_chat_cancel would, its tool processes included.
  std::optional<runtime::CancellationToken> stop;
  // The arrival number of the front-end request that asked for the turn (0: none), so a
  // cancel read after it stops the turn even when it runs first.
  std::uint64_t arrival = 0;
};

// "message required" when `message` is not a string. Absent ids become new UUIDs (an empty
// string is kept as the id); `extremity` defaults to deep_think or research.
protocol::Result<TurnRequest> read_turn_request(const nlohmann::json& args);

struct ContinueRequest {
  std::string conversation_id;
  // As given; wins over the route the paused turn kept.
  std::optional<std::string> base_url;
  // As a turn request's.
  std::uint64_t arrival = 0;
};

// "conversation_id required" when no id key holds a string.
protocol::Result<ContinueRequest> read_continue_request(const nlohmann::json& args);

}  // namespace zelk::turn
