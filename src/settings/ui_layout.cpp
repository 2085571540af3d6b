/*
 * Keeps the front end's layout as one JSON value in the store and answers reads, whole
 * replacements and partial changes of it. Reads go through one helper that treats a missing store,
 * a missing row and unparsable text alike, which leaves its callers only the choice of fallback. A
 * patch takes the current value, changes the known keys named in the arguments and writes the
 * whole value back. Without a store, reads give the fallback and writes succeed without effect.
 */
#include "settings/ui_layout.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/app_state.h"
#include "json/text_parser.h"
#include "protocol/arg_reader.h"

namespace zelk::settings {
namespace {

constexpr std::uint32_t kMinSidebarWidth = 180;
constexpr std::uint32_t kMaxSidebarWidth = 640;

// The stored value when there is one that parses.
std::optional<nlohmann::json> stored_ui_layout(store::PersistenceStore* store) {
  if (store == nullptr) return std::nullopt;
  auto text = core::get_app_state(*store, kUiLayoutKey);
  // The outer test catches a failed read, the inner one a key without a row; both count as nothing
  // stored.
  if (!text || !*text) return std::nullopt;
  auto value = json::parse_text(**text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// A non-negative integer's low 32 bits; none for anything else.
std::optional<std::uint32_t> width_value(const nlohmann::json& value) {
  // Tested first because is_number_integer is also true for unsigned values. A float such as 280.0
  // passes neither test and gives none, and so does -5.
  if (value.is_number_unsigned()) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

nlohmann::json default_ui_layout() {
  // Pairs that each start with a string make nlohmann::json build an object here, not an array of
  // arrays.
  return {{"right_panel_open", true},    {"sidebar_width", 280},
          {"last_nav_view", "home"},     {"floating_assistant_open", false},
          {"explorer_collapsed", false}, {"agent_chat_column_open", true}};
}

nlohmann::json read_ui_layout(store::PersistenceStore* store) {
  return stored_ui_layout(store).value_or(nlohmann::json::object());
}

std::expected<void, std::string> write_ui_layout(store::PersistenceStore* store,
                                                 const nlohmann::json& value) {
  if (store == nullptr) return {};
  auto written = core::set_app_state(*store, kUiLayoutKey, json::dump_compact(value));
  if (!written) return std::unexpected(written.error().to_string());
  return {};
}

nlohmann::json get_ui_layout(store::PersistenceStore* store) {
  // The default replaces the value only as a whole. A stored {"sidebar_width": 300} comes back
  // with that one key; the other five are not filled in.
  return stored_ui_layout(store).value_or(default_ui_layout());
}

std::expected<nlohmann::json, std::string> set_ui_layout(store::PersistenceStore* store,
                                                         const nlohmann::json& args) {
  // operator[] on a const object needs an existing key, so the key is checked first. With
  // {"state": null} the null is stored; with {"sidebar_width": 300} the whole object is.
  const bool has_state = args.is_object() && args.contains("state");
  const nlohmann::json& value = has_state ? args["state"] : args;
  if (auto written = write_ui_layout(store, value); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return value;
}

std::expected<nlohmann::json, std::string> patch_ui_layout(store::PersistenceStore* store,
                                                           const nlohmann::json& args) {
  nlohmann::json layout = get_ui_layout(store);
  // Possible because ui_layout_set stores any JSON value, an array or null for example. Nothing is
  // written in that case.
  if (!layout.is_object()) return std::unexpected(std::string("layout state not object"));

  constexpr std::pair<std::string_view, std::string_view> kFlags[] = {
      {"right_panel_open", "rightPanelOpen"},
      {"floating_assistant_open", "floatingAssistantOpen"},
      {"explorer_collapsed", "explorerCollapsed"},
      {"agent_chat_column_open", "agentChatColumnOpen"},
  };
  const protocol::ArgReader in(args);
  for (const auto& [key, alias] : kFlags) {
    // A flag the reader does not return leaves the layout's value alone.
    if (auto flag = in.optional_flag({key, alias})) layout[std::string(key)] = *flag;
  }

  if (args.is_object()) {
    // The camelCase width counts only when the snake_case key is missing altogether.
    const auto snake = args.find("sidebar_width");
    const auto camel = args.find("sidebarWidth");
    // A snake_case value that is no usable width still hides the camelCase one: {"sidebar_width":
    // "x", "sidebarWidth": 300} leaves the layout's width unchanged.
    const auto chosen = snake != args.end() ? snake : camel;
    if (chosen != args.end()) {
      if (auto width = width_value(*chosen)) {
        // Both bounds are included: 100 becomes 180, 300 stays and 900 becomes 640.
        layout["sidebar_width"] = std::clamp(*width, kMinSidebarWidth, kMaxSidebarWidth);
      }
    }
  }

  if (auto view = in.optional_text({"last_nav_view", "lastNavView"})) {
    layout["last_nav_view"] = std::move(*view);
  }

  // A layout the store refused is answered as the error: the front end would otherwise
  // show a change that the next read quietly takes back.
  if (auto written = write_ui_layout(store, layout); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return layout;
}

}  // namespace zelk::settings
