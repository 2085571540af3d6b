#pragma once
// The ask-user marker: a tool output that asks the user a question instead of answering,
// and the option list the front end is shown. The turn engine finds the marker; the answer
// command settles the question.
// The request holds the marker's options value as it came, so the full JSON type is needed.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::agent_state {

inline constexpr std::string_view kAskUserMarker = "__zelk_ask_user";

// One choice of a question.
struct AskUserOption {
  std::string id;
  std::string label;
  std::string description;
  bool operator==(const AskUserOption&) const = default;
};

// What a marker asks.
struct AskUserRequest {
  std::string prompt;  // trimmed, never blank
  nlohmann::json options = nlohmann::json::array();
  bool multi_select = false;
  bool allow_free_text = true;
};

// The request when the whole trimmed output is a JSON object whose "__zelk_ask_user" is the
// boolean true and whose "prompt" is non-blank text; none otherwise.
std::optional<AskUserRequest> parse_ask_user_marker(std::string_view output);

// Texts split at line feeds, ";" and "|"; arrays one option per usable element; anything
// else none. Ids default to "opt-" and the 1-based position, dropped pieces counted.
std::vector<AskUserOption> normalize_ask_user_options(const nlohmann::json& options);

nlohmann::json ask_user_option_to_json(const AskUserOption& option);
nlohmann::json ask_user_options_to_json(const std::vector<AskUserOption>& options);

}  // namespace zelk::agent_state
