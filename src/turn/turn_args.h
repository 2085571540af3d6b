#pragma once
// The arguments of one turn request as the turn reads them, with their aliases and defaults.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "conversation/records.h"

namespace zelk::turn {

inline constexpr std::uint32_t kDefaultToolRounds = 6;
inline constexpr std::uint32_t kMaxToolRounds = 12;
inline constexpr std::size_t kMaxSkillNotes = 4;

// The first alias holding a string wins; "message required" when `message` is not one.
std::optional<std::string> turn_message(const nlohmann::json& args);
std::optional<std::string> turn_model(const nlohmann::json& args);
std::string turn_provider(const nlohmann::json& args);
// Absent ids become new UUIDs; an empty string is kept as the id.
std::string turn_conversation_id(const nlohmann::json& args);
std::string turn_request_id(const nlohmann::json& args);
// `bridge_chat_response` true, or a conversation id beginning with "supervisor-".
bool turn_bridge(const nlohmann::json& args, const std::string& conversation_id);
std::optional<std::string> turn_agent_id(const nlohmann::json& args);
// The trimmed surface, when one of the surface keys holds a non-blank text.
std::optional<std::string> turn_surface(const nlohmann::json& args);
bool turn_deep_think(const nlohmann::json& args);
bool turn_research(const nlohmann::json& args);
// `extremity`, defaulting to deep_think or research.
bool turn_extremity(const nlohmann::json& args);
bool turn_tools_enabled(const nlohmann::json& args);
bool turn_auto_handle_tools(const nlohmann::json& args);
conversation::ConversationMode turn_mode(const nlohmann::json& args);
std::uint32_t turn_max_tool_rounds(const nlohmann::json& args);
std::vector<std::string> turn_skill_notes(const nlohmann::json& args);

}  // namespace zelk::turn
