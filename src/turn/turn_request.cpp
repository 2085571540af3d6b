/*
 * Each request is read in one pass over the JSON, which settles aliases, defaults and limits and
 * leaves a typed struct. Text values go through arg_string_any, while booleans, the round count
 * and the skill notes use first_present and check the type themselves. A turn fails only without a
 * message and a continuation only without a conversation id; other values fall back to a default
 * or to none. The fields `stop` and `arrival` are not read from the JSON and keep their defaults.
 */
#include "turn/turn_request.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "agent_state/conversation_access.h"
#include "agent_state/conversation_view.h"
#include "json/args.h"
#include "text/utf8.h"
#include "text/uuid.h"

namespace zelk::turn {
namespace {

// For booleans and arrays the first alias present decides, whatever its type (null too).
const nlohmann::json* first_present(const nlohmann::json& args,
                                    std::initializer_list<std::string_view> keys) {
  if (!args.is_object()) return nullptr;
  for (std::string_view key : keys) {
    // The pointer refers into `args`, so it must not be kept beyond the life of the arguments.
    if (auto it = args.find(key); it != args.end()) return &*it;
  }
  return nullptr;
}

// Only a JSON boolean counts; 1 or "true" give the fallback. With {"deep_think": null,
// "deepThink": true} the null is found first, so the fallback is returned and the second spelling
// is never looked at.
bool bool_arg(const nlohmann::json& args, std::initializer_list<std::string_view> keys,
              bool fallback) {
  const nlohmann::json* value = first_present(args, keys);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

std::string id_or_new_uuid(std::optional<std::string> id) {
  return id ? std::move(*id) : text::Uuid::new_v4().to_string();
}

std::optional<std::string> surface_arg(const nlohmann::json& args) {
  auto surface = zelk::json::arg_string_any(
      args, {"default_surface", "terminal_surface", "surface", "active_surface"});
  if (!surface) return std::nullopt;
  // Trimming comes after the alias is chosen, so a blank value gives none instead of moving on to
  // the next alias.
  const std::string_view trimmed = text::trim_whitespace(*surface);
  if (trimmed.empty()) return std::nullopt;
  // Copied into a new string because the view points into the local `surface`.
  return std::string(trimmed);
}

conversation::ConversationMode mode_arg(const nlohmann::json& args) {
  auto mode = zelk::json::arg_string_any(args, {"mode"});
  return agent_state::parse_conversation_mode(mode ? std::optional<std::string_view>(*mode)
                                                   : std::nullopt);
}

std::uint32_t max_tool_rounds_arg(const nlohmann::json& args) {
  const nlohmann::json* value = first_present(args, {"max_tool_rounds"});
  if (!value) return kDefaultToolRounds;
  std::uint64_t rounds = 0;
  // Unsigned is tested first because is_number_integer also holds for unsigned values, and one
  // above the int64 range would turn negative if read as signed.
  if (value->is_number_unsigned()) {
    rounds = value->get<std::uint64_t>();
  } else if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    rounds = static_cast<std::uint64_t>(value->get<std::int64_t>());
  } else {
    return kDefaultToolRounds;
  }
  // The clamp runs in 64 bits before narrowing: 4294967297 becomes 12 here, where narrowing first
  // would make it 1. Likewise 0 becomes 1, while -3, 2.5 and "4" have already left with the
  // default.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rounds, 1, kMaxToolRounds));
}

std::vector<std::string> skill_notes_arg(const nlohmann::json& args) {
  std::vector<std::string> notes;
  const nlohmann::json* value = first_present(args, {"skill_notes", "skills"});
  if (!value || !value->is_array()) return notes;
  for (const auto& element : *value) {
    // The limit counts notes that were kept, not elements seen: ["a", 7, " ", "b", "c", "d", "e"]
    // gives a, b, c and d.
    if (notes.size() == kMaxSkillNotes) break;
    if (!element.is_string()) continue;
    const std::string_view trimmed = text::trim_whitespace(element.get_ref<const std::string&>());
    if (!trimmed.empty()) notes.emplace_back(trimmed);
  }
  return notes;
}

}  // namespace

protocol::Result<TurnRequest> read_turn_request(const nlohmann::json& args) {
  auto message = zelk::json::arg_string_any(args, {"message"});
  if (!message) return std::unexpected(protocol::Error::invalid_argument("message required"));
  TurnRequest request;
  request.message = std::move(*message);
  request.provider = zelk::json::arg_string_any(args, {"provider"}).value_or("openai");
  request.model = zelk::json::arg_string_any(args, {"model"});
  auto conversation_id = zelk::json::arg_string_any(args, {"conversation_id", "conversationId"});
  request.new_conversation_id = !conversation_id;
  request.conversation_id = id_or_new_uuid(std::move(conversation_id));
  request.request_id = id_or_new_uuid(zelk::json::arg_string_any(args, {"request_id", "requestId"}));
  request.bridge_chat_response = bool_arg(args, {"bridge_chat_response"}, false);
  request.agent_id = zelk::json::arg_string_any(args, {"supervisor_agent_id", "agent_id", "agentId"});
  request.surface = surface_arg(args);
  request.deep_think = bool_arg(args, {"deep_think", "deepThink"}, false);
  request.research = bool_arg(args, {"research"}, false);
  // Must follow the reads of deep_think and research, which form its fallback. {"research": true}
  // turns extremity on, and adding "extremity": false turns it off again.
  request.extremity = bool_arg(args, {"extremity"}, request.deep_think || request.research);
  request.skill_notes = skill_notes_arg(args);
  request.workspace_root = zelk::json::arg_string_any(args, {"workspace_root", "workspaceRoot"});
  request.base_url = zelk::json::arg_string_any(args, {"base_url", "baseUrl"});
  request.tools_enabled = bool_arg(args, {"tools_enabled", "toolsEnabled"}, true);
  request.auto_handle_tools = bool_arg(args, {"auto_handle_tools", "autoHandleTools"}, false);
  request.mode = mode_arg(args);
  request.max_tool_rounds = max_tool_rounds_arg(args);
  return request;
}

protocol::Result<ContinueRequest> read_continue_request(const nlohmann::json& args) {
  auto id = agent_state::conversation_id_arg(args);
  if (!id) return std::unexpected(protocol::Error::invalid_argument("conversation_id required"));
  return ContinueRequest{std::move(*id), zelk::json::arg_string_any(args, {"base_url", "baseUrl"})};
}

}  // namespace zelk::turn
