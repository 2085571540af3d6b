/*
 * Turns the JSON arguments of a turn request into typed settings, one function for each, with
 * aliases and defaults applied. Text goes through arg_string_any; booleans, the round limit and
 * the skill notes go through first_present. The functions share no state and can be called in any
 * order. The two id functions make a new UUID on each call when the id is absent, so a caller must
 * keep the first answer for the whole turn.
 */
#include "turn/turn_args.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "agent_state/conversation_view.h"
#include "json/args.h"
#include "text/utf8.h"
#include "text/uuid.h"

namespace zelk::turn {
namespace {

// For booleans and arrays the first alias present decides, whatever its type.
const nlohmann::json* first_present(const nlohmann::json& args,
                                    std::initializer_list<std::string_view> keys) {
  // The pointer returned below leads into `args`, so it is good only while that value lives
  // unchanged.
  if (!args.is_object()) return nullptr;
  for (std::string_view key : keys) {
    if (auto it = args.find(key); it != args.end()) return &*it;
  }
  return nullptr;
}

// A wrong type gives the fallback and does not move on to the next alias: deep_think "yes" beside
// deepThink true reads as false.
bool bool_arg(const nlohmann::json& args, std::initializer_list<std::string_view> keys,
              bool fallback) {
  const nlohmann::json* value = first_present(args, keys);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

std::string id_or_new_uuid(std::optional<std::string> id) {
  return id ? std::move(*id) : text::Uuid::new_v4().to_string();
}

}  // namespace

std::optional<std::string> turn_message(const nlohmann::json& args) {
  return zelk::json::arg_string_any(args, {"message"});
}

std::optional<std::string> turn_model(const nlohmann::json& args) {
  return zelk::json::arg_string_any(args, {"model"});
}

std::string turn_provider(const nlohmann::json& args) {
  return zelk::json::arg_string_any(args, {"provider"}).value_or("openai");
}

std::string turn_conversation_id(const nlohmann::json& args) {
  return id_or_new_uuid(zelk::json::arg_string_any(args, {"conversation_id", "conversationId"}));
}

std::string turn_request_id(const nlohmann::json& args) {
  return id_or_new_uuid(zelk::json::arg_string_any(args, {"request_id", "requestId"}));
}

// Either condition is enough, so an explicit false does not turn bridging off for an id such as
// "supervisor-7".
bool turn_bridge(const nlohmann::json& args, const std::string& conversation_id) {
  return bool_arg(args, {"bridge_chat_response"}, false) ||
         conversation_id.starts_with("supervisor-");
}

std::optional<std::string> turn_agent_id(const nlohmann::json& args) {
  return zelk::json::arg_string_any(args, {"supervisor_agent_id", "agent_id", "agentId"});
}

// The first key holding a string decides, so a blank default_surface gives none even when a later
// key has text.
std::optional<std::string> turn_surface(const nlohmann::json& args) {
  auto surface = zelk::json::arg_string_any(
      args, {"default_surface", "terminal_surface", "surface", "active_surface"});
  if (!surface) return std::nullopt;
  const std::string_view trimmed = text::trim_whitespace(*surface);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool turn_deep_think(const nlohmann::json& args) {
  return bool_arg(args, {"deep_think", "deepThink"}, false);
}

bool turn_research(const nlohmann::json& args) {
  return bool_arg(args, {"research"}, false);
}

// An explicit boolean wins both ways: extremity false with deep_think true gives false.
bool turn_extremity(const nlohmann::json& args) {
  return bool_arg(args, {"extremity"}, turn_deep_think(args) || turn_research(args));
}

bool turn_tools_enabled(const nlohmann::json& args) {
  return bool_arg(args, {"tools_enabled", "toolsEnabled"}, true);
}

bool turn_auto_handle_tools(const nlohmann::json& args) {
  return bool_arg(args, {"auto_handle_tools", "autoHandleTools"}, false);
}

// The view given to the parser points into `mode`, which therefore has to be a named local that
// outlives the call.
conversation::ConversationMode turn_mode(const nlohmann::json& args) {
  auto mode = zelk::json::arg_string_any(args, {"mode"});
  return agent_state::parse_conversation_mode(mode ? std::optional<std::string_view>(*mode)
                                                   : std::nullopt);
}

// 0 becomes 1 and 50 becomes 12, while -3, 2.5 and "4" are not usable counts and give the default
// of 6.
std::uint32_t turn_max_tool_rounds(const nlohmann::json& args) {
  const nlohmann::json* value = first_present(args, {"max_tool_rounds"});
  if (!value) return kDefaultToolRounds;
  std::uint64_t rounds = 0;
  if (value->is_number_unsigned()) {
    rounds = value->get<std::uint64_t>();
  } else if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    rounds = static_cast<std::uint64_t>(value->get<std::int64_t>());
  } else {
    return kDefaultToolRounds;
  }
  // Clamped in 64 bits before narrowing, so 4294967297 becomes 12 and does not wrap to 1.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rounds, 1, kMaxToolRounds));
}

// The limit counts notes kept, not elements read: "a", " ", 5, "b", "c", "d", "e" gives a, b, c
// and d.
std::vector<std::string> turn_skill_notes(const nlohmann::json& args) {
  std::vector<std::string> notes;
  const nlohmann::json* value = first_present(args, {"skill_notes", "skills"});
  if (!value || !value->is_array()) return notes;
  for (const auto& element : *value) {
    if (notes.size() == kMaxSkillNotes) break;
    if (!element.is_string()) continue;
    const std::string_view trimmed = text::trim_whitespace(element.get_ref<const std::string&>());
    if (!trimmed.empty()) notes.emplace_back(trimmed);
  }
  return notes;
}

}  // namespace zelk::turn
