/*
 * Recognises a tool output that is really a question to the user and brings its choices into one
 * shape. parse_ask_user_marker checks the marker and prompt but keeps the options value as it
 * came; normalize_ask_user_options later turns that value, a text or an array, into id, label and
 * description. The last two functions write such options back as JSON. Unusable input gives no
 * request or fewer options, not an error.
 */
#include "agent_state/ask_user.h"

#include "json/text_parser.h"
#include "text/utf8.h"

namespace zelk::agent_state {
namespace {

// Position is the 1-based place in the input and becomes part of the id, so the caller counts a
// piece even when it is blank and dropped here.
std::optional<AskUserOption> text_option(std::string_view piece, std::size_t position) {
  const std::string_view label = text::trim_whitespace(piece);
  if (label.empty()) return std::nullopt;
  return AskUserOption{"opt-" + std::to_string(position), std::string(label), ""};
}

std::optional<AskUserOption> object_option(const nlohmann::json& element, std::size_t position) {
  // The first label key present decides, even when its value is unusable.
  const nlohmann::json* label_value = nullptr;
  // The order is the priority: {"label": 5, "title": "Go"} stops at "label" and the option is
  // dropped, although "title" is usable.
  for (const char* key : {"label", "title", "text"}) {
    if (auto it = element.find(key); it != element.end()) {
      label_value = &*it;
      break;
    }
  }
  if (!label_value || !label_value->is_string()) return std::nullopt;
  const std::string_view label = text::trim_whitespace(label_value->get_ref<const std::string&>());
  if (label.empty()) return std::nullopt;
  AskUserOption option{"opt-" + std::to_string(position), std::string(label), ""};
  if (auto id = element.find("id"); id != element.end() && id->is_string()) {
    const std::string_view trimmed = text::trim_whitespace(id->get_ref<const std::string&>());
    if (!trimmed.empty()) option.id = std::string(trimmed);
  }
  auto description = element.find("description");
  // "detail" is read only when "description" is absent, so a null "description" leaves the text
  // empty. Unlike label and id, this text is not trimmed.
  if (description == element.end()) description = element.find("detail");
  if (description != element.end() && description->is_string()) {
    option.description = description->get<std::string>();
  }
  return option;
}

}  // namespace

std::optional<AskUserRequest> parse_ask_user_marker(std::string_view output) {
  const std::string_view trimmed = text::trim_whitespace(output);
  // Most outputs are not markers: skip the parse unless the key can be there.
  if (trimmed.find(kAskUserMarker) == std::string_view::npos) return std::nullopt;
  const auto parsed = zelk::json::parse_text(trimmed);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& value = *parsed;
  auto marker = value.find(kAskUserMarker);
  // The type is tested first because get<bool>() throws on other types; 1 or "true" is thus no
  // marker.
  if (marker == value.end() || !marker->is_boolean() || !marker->get<bool>()) return std::nullopt;
  auto prompt = value.find("prompt");
  if (prompt == value.end() || !prompt->is_string()) return std::nullopt;
  const std::string_view text = text::trim_whitespace(prompt->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;

  AskUserRequest request;
  request.prompt = std::string(text);
  if (auto options = value.find("options"); options != value.end()) request.options = *options;
  // A value that is not a boolean leaves the default standing: false here, true for
  // allow_free_text.
  if (auto multi = value.find("multi_select"); multi != value.end() && multi->is_boolean()) {
    request.multi_select = multi->get<bool>();
  }
  if (auto free = value.find("allow_free_text"); free != value.end() && free->is_boolean()) {
    request.allow_free_text = free->get<bool>();
  }
  return request;
}

std::vector<AskUserOption> normalize_ask_user_options(const nlohmann::json& options) {
  std::vector<AskUserOption> out;
  if (options.is_array()) {
    std::size_t position = 0;
    for (const auto& element : options) {
      // Counted before the element is judged: ["A", 7, {"title": "B"}] gives opt-1 and opt-3.
      ++position;
      std::optional<AskUserOption> option;
      if (element.is_string()) {
        option = text_option(element.get_ref<const std::string&>(), position);
      } else if (element.is_object()) {
        option = object_option(element, position);
      }
      if (option) out.push_back(std::move(*option));
    }
  } else if (options.is_string()) {
    const std::string& text = options.get_ref<const std::string&>();
    std::size_t position = 0;
    std::size_t start = 0;
    while (true) {
      const std::size_t end = text.find_first_of("\n;|", start);
      ++position;
      // "Yes; No||Maybe" is cut into "Yes", " No", "" and "Maybe". The third piece is dropped but
      // counted, leaving opt-1, opt-2 and opt-4. After a separator at the very end, start equals
      // the text's length, which substr still accepts, giving an empty piece.
      const std::string_view piece =
          std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
      if (auto option = text_option(piece, position)) out.push_back(std::move(*option));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return out;
}

nlohmann::json ask_user_option_to_json(const AskUserOption& option) {
  return {{"id", option.id}, {"label", option.label}, {"description", option.description}};
}

nlohmann::json ask_user_options_to_json(const std::vector<AskUserOption>& options) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& option : options) out.push_back(ask_user_option_to_json(option));
  return out;
}

}  // namespace zelk::agent_state
