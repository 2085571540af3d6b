// The locator commands: a kind and a value name an element of the cached page. The generic
// commands take both (the kind "css" when none is given; an empty kind is passed on), the
// finders fix the kind. Each answers the bridge's text alone.
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "json/args.h"
#include "wiring/browser_commands.h"

namespace zelk::wiring {
namespace {

using browser::BridgeResult;
using browser::BrowserSurfaces;
using browser::OnSurface;
using browser::SurfaceArg;

// This list decides both what the dispatcher registers and what the handler below accepts. The
// prefix "browser_find_" then selects the finder path, so a new name with that prefix also needs
// its branch in finder_locator, or it is taken for the placeholder finder.
constexpr std::array<std::string_view, 10> kLocatorCommands = {
    "browser_resolve_locator", "browser_click_locator", "browser_fill_locator",
    "browser_type_locator",    "browser_press_locator", "browser_hover_locator",
    "browser_find_role",       "browser_find_label",    "browser_find_testid",
    "browser_find_placeholder"};

// The reply is a bare JSON string, not an object; the surface id in the bridge's result is
// dropped.
Answer text_reply(BridgeResult<OnSurface<std::string>> result) {
  if (!result) return std::unexpected(protocol::Error(result.error().display()));
  return nlohmann::json(std::move(result->value));
}

// The finder's value under its keys; the role finder adds the accessible name.
struct FinderLocator {
  std::string kind;
  // Empty when no accepted key gave a string; run_finder turns that into an invalid-argument
  // error.
  std::optional<std::string> value;
};

// Maps a finder's name and arguments to a kind and value, without touching a surface.
FinderLocator finder_locator(std::string_view cmd, const nlohmann::json& args) {
  if (cmd == "browser_find_role") {
    auto role = json::arg_string_any(args, {"role", "type", "value"});
    auto name = json::arg_string_any(args, {"name"});
    // Role "button" with name "Save" gives kind "role_text" and value "button=Save". The role
    // alone keeps kind "role"; a name alone leaves the value empty and the call is refused.
    if (role && name) return {"role_text", *role + "=" + *name};
    return {"role", role};
  }
  if (cmd == "browser_find_label") {
    return {"label", json::arg_string_any(args, {"label", "value", "name"})};
  }
  if (cmd == "browser_find_testid") {
    return {"testid", json::arg_string_any(args, {"testid", "test_id", "value", "name"})};
  }
  // What is left after the three tests above is the placeholder finder, since the caller has
  // already checked the name against the list.
  return {"placeholder", json::arg_string_any(args, {"placeholder", "value", "name"})};
}

Answer run_finder(WiringService& s, std::string_view cmd, const nlohmann::json& args) {
  FinderLocator locator = finder_locator(cmd, args);
  // Checked before the bridge is called, so a missing value never reaches a surface.
  if (!locator.value) {
    return std::unexpected(
        protocol::Error::invalid_argument(std::string(cmd) + ": locator value required"));
  }
  auto id = browser_surface_arg(args);
  return text_reply(browser::browser_surface_find_by_locator(
      *s.browser_surfaces, as_surface_arg(id), locator.kind, *locator.value));
}

Answer run_generic(WiringService& s, std::string_view cmd, const nlohmann::json& args) {
  const std::string kind = json::arg_string_any(args, {"kind", "type"}).value_or("css");
  // Only resolve and click take the value under `input`; the others read their text there.
  const bool input_is_value = cmd == "browser_resolve_locator" || cmd == "browser_click_locator";
  // Given only {"input": "x"}, resolve and click use x as the locator value, while the other four
  // answer "value required". Fill with value "#q" and input "hi" puts "hi" into "#q".
  auto value = input_is_value ? json::arg_string_any(args, {"value", "name", "locator", "input"})
                              : json::arg_string_any(args, {"value", "name", "locator"});
  if (!value) return std::unexpected(protocol::Error::invalid_argument("value required"));
  BrowserSurfaces& surfaces = *s.browser_surfaces;
  if (cmd == "browser_fill_locator") {
    // A missing text becomes the empty string and the bridge is still called.
    auto text = json::arg_string_any(args, {"text", "input", "fill"}).value_or("");
    auto id = browser_surface_arg(args);
    return text_reply(
        browser::browser_surface_fill_locator(surfaces, as_surface_arg(id), kind, *value, text));
  }
  if (cmd == "browser_type_locator") {
    auto text = json::arg_string_any(args, {"text", "input"}).value_or("");
    auto id = browser_surface_arg(args);
    return text_reply(
        browser::browser_surface_type_locator(surfaces, as_surface_arg(id), kind, *value, text));
  }
  if (cmd == "browser_press_locator") {
    // Unlike the locator value the key is optional: a press without one sends "Enter".
    auto key = json::arg_string_any(args, {"key", "code"}).value_or("Enter");
    auto id = browser_surface_arg(args);
    return text_reply(
        browser::browser_surface_press_locator(surfaces, as_surface_arg(id), kind, *value, key));
  }
  auto id = browser_surface_arg(args);
  const SurfaceArg surface = as_surface_arg(id);
  if (cmd == "browser_click_locator") {
    return text_reply(browser::browser_surface_click_locator(surfaces, surface, kind, *value));
  }
  if (cmd == "browser_hover_locator") {
    return text_reply(browser::browser_surface_hover_locator(surfaces, surface, kind, *value));
  }
  // Resolve is the remaining case, again relying on the caller's check of the name; a new generic
  // command without its own branch would end up here.
  return text_reply(browser::browser_surface_resolve_locator(surfaces, surface, kind, *value));
}

}  // namespace

// The span refers to a constexpr array with static storage, so the dispatcher can keep its views
// as table keys.
std::span<const std::string_view> browser_locator_command_names() { return kLocatorCommands; }

// Nullopt means the name is not a locator command; a locator command that fails gives an Answer
// holding the error. Callers have to tell the two apart before they dereference.
std::optional<Answer> handle_browser_locator_command(WiringService& s, std::string_view cmd,
                                                     const nlohmann::json& args) {
  if (std::find(kLocatorCommands.begin(), kLocatorCommands.end(), cmd) == kLocatorCommands.end()) {
    return std::nullopt;
  }
  if (cmd.starts_with("browser_find_")) return run_finder(s, cmd, args);
  return run_generic(s, cmd, args);
}

}  // namespace zelk::wiring
