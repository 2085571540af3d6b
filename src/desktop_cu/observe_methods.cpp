// Observation: the labelled capture of the foreground window, the allowlisted top-level
// windows, and search, inspect and wait over the capture cache.
#include "desktop_cu/audit.h"
#include "desktop_cu/gate.h"
#include "desktop_cu/methods.h"
#include "json/args.h"
#include "platform/x11_desktop.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "ui_tree/snapshot.h"

namespace zelk::desktop_cu {
namespace {

using Json = nlohmann::json;

// A refusal shaped as an ordinary result with ok set to false. The methods return it as a value,
// so the caller receives an answer and not an error text.
Json invalid_arguments(std::string_view tool, std::string_view note) {
  return Json{{"error", "invalid_arguments"}, {"note", note}, {"ok", false}, {"tool", tool}};
}

// The first present key of the pair, as a text; a present value of another type is none.
std::optional<std::string> first_text(const Json& args, std::string_view first,
                                      std::string_view second) {
  // The second key is tried just when the first is absent: a stateId of 5 beside a valid state_id
  // still gives none.
  const Json* value = json::member(args, first);
  if (!value) value = json::member(args, second);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> text_arg(const Json& args, std::string_view key) {
  const Json* value = json::member(args, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool blank(const std::optional<std::string>& value) {
  return !value || text::trim_whitespace(*value).empty();
}

}  // namespace

// Loads the policy on each call, so a change applies from the next request on. Methods that also
// need the lists or observe_only load the state themselves instead of calling this.
std::expected<void, std::string> require_enabled(core::CoreService& core) {
  if (!load_desktop_cu_state(core).enabled) {
    return std::unexpected(std::string("desktop_cu disabled"));
  }
  return {};
}

// Answers ok as long as the policy is enabled, even when the window or its tree cannot be read:
// process and title then stay empty and stateId is null. The stateId is the handle that search and
// inspect ask for.
MethodResult desktop_cu_observe(core::CoreService& core, const Json&) {
  const DesktopCuState state = load_desktop_cu_state(core);
  if (!state.enabled) return std::unexpected(std::string("desktop_cu disabled"));
  auto window = platform::foreground_window();
  const std::string process = window ? window->image_path : std::string();
  const std::string title = window ? window->title : std::string();
  const std::string state_id = ui_tree::new_state_id("st-");
  Json snapshot = ui_tree::snapshot_foreground_ui_tree(state_id);
  // A snapshot without an ok key counts as not captured.
  const bool captured = snapshot.value("ok", false) == true;
  // The receipt records the process, the title and whether a tree was captured, but not the tree's
  // content.
  append_desktop_cu_audit_receipt(core, "observe",
                                  Json{{"process", process}, {"title", title}, {"tree", captured}});
  // Copied out before the snapshot is moved into the answer below. After a failed capture it is
  // null, so the caller is not handed an id with no tree behind it.
  Json id = captured && snapshot.contains("stateId") ? snapshot["stateId"] : Json(nullptr);
  return Json{{"allowlist", state.allowlist},       {"foreground", process},
              {"observe_only", state.observe_only}, {"ok", true},
              {"stateId", std::move(id)},           {"title", title},
              {"tree", std::move(snapshot)}};
}

// Lists the top-level windows that the policy lets the caller see and counts the rest without
// naming them.
MethodResult desktop_cu_find_roots(core::CoreService& core, const Json& args) {
  const DesktopCuState state = load_desktop_cu_state(core);
  if (!state.enabled) return std::unexpected(std::string("desktop_cu disabled"));
  // A missing kind, or one that is not a text, means "all". Lower-casing lets "Desktop_Window"
  // pass as well.
  const std::string kind = text::ascii_lower(text_arg(args, "kind").value_or("all"));
  if (kind == "browser" || kind == "browser_surface") {
    return std::unexpected(
        std::string("kind `browser_surface` is macOS-only (in-app WKWebView surfaces); use the "
                    "zelk_browser_* tools on Linux"));
  }
  // The three accepted kinds all give the same listing, as each root here is a desktop window.
  if (kind != "all" && kind != "desktop" && kind != "desktop_window") {
    return std::unexpected("unsupported kind `" + kind +
                           "` (expected desktop_window | desktop | all)");
  }
  Json roots = Json::array();
  std::size_t hidden = 0;
  for (const auto& window : platform::list_top_level_windows()) {
    const std::string_view basename = process_basename(window.image_path);
    // A window needs an allowlist match and no denylist match. With an empty allowlist all windows
    // end up in the hidden count.
    if (process_matches_list(state.denylist, basename) ||
        !process_matches_list(state.allowlist, basename)) {
      ++hidden;
      continue;
    }
    // The ref is built before the push, so numbering starts at 1, and it counts the surfaced
    // windows alone. If just the second and fourth of five windows pass, they become @r1 and @r2,
    // and hidden is 3.
    roots.push_back(Json{{"bundleId", basename},
                         {"kind", "desktop_window"},
                         {"pid", window.pid},
                         {"ref", "@r" + std::to_string(roots.size() + 1)},
                         {"title", window.title},
                         {"windowNumber", window.window}});
  }
  // The empty allowlist is tested first, so its advice is given even when there were no windows to
  // hide.
  const char* note = state.allowlist.empty()
                         ? "allowlist empty \u2014 every window is filtered; add process basenames "
                           "(desktop_cu_allowlist_add) to observe."
                     : hidden == 0
                         ? "all visible top-level windows are allowlisted."
                         : "windows outside the allowlist (or on the denylist) are never surfaced.";
  return Json{
      {"accessScopeNote",
       "Full Access does not grant desktop control; only allowlisted processes appear here."},
      {"allowlist", state.allowlist},
      {"desktopEnabled", true},
      {"hiddenByPolicy", hidden},
      {"note", note},
      {"observeOnly", state.observe_only},
      {"ok", true},
      {"platformNote",
       "Linux desktops have no AX element tree: `bundleId` is the process image basename (the "
       "string desktop_cu_allowlist_add matches) and `windowNumber` is the X11 window id, not "
       "a macOS window number."},
      {"roots", std::move(roots)}};
}

// Searches a capture made earlier by observe, found by its stateId. The text and role filters are
// optional and are handed on as none when absent or not a text.
MethodResult desktop_cu_search(core::CoreService& core, const Json& args) {
  if (auto enabled = require_enabled(core); !enabled) return std::unexpected(enabled.error());
  auto state_id = first_text(args, "stateId", "state_id");
  if (blank(state_id)) {
    return invalid_arguments("zelk_ui_search", "stateId is required; call zelk_ui_observe first.");
  }
  return ui_tree::search_ui_elements(*state_id, text_arg(args, "text"), text_arg(args, "role"));
}

MethodResult desktop_cu_inspect(core::CoreService& core, const Json& args) {
  if (auto enabled = require_enabled(core); !enabled) return std::unexpected(enabled.error());
  auto state_id = first_text(args, "stateId", "state_id");
  auto ref = text_arg(args, "ref");
  // Both values are dereferenced below, so a missing one has to be turned away here along with a
  // blank one.
  if (blank(state_id) || blank(ref)) {
    return invalid_arguments("zelk_ui_inspect", "stateId and ref are required.");
  }
  return ui_tree::inspect_ui_element(*state_id, *ref);
}

// Waits for a text to appear, or with gone set, to disappear. Unlike search and inspect it takes
// no stateId.
MethodResult desktop_cu_wait(core::CoreService& core, const Json& args) {
  if (auto enabled = require_enabled(core); !enabled) return std::unexpected(enabled.error());
  // An absent or non-text value becomes empty and gets the same refusal as a blank one. Trimming
  // serves this test alone: the text is handed on with its outer spaces.
  const std::string text = text_arg(args, "text").value_or("");
  if (text::trim_whitespace(text).empty()) {
    return invalid_arguments("zelk_ui_wait",
                             "text is required; an empty wait would match anything.");
  }
  const Json* gone = json::member(args, "gone");
  const Json* timeout = json::member(args, "timeout_ms");
  if (!timeout) timeout = json::member(args, "timeoutMs");
  std::uint64_t timeout_ms = 3000;
  // Just an unsigned JSON integer replaces the 3000 ms default, so -1, 2.5 and "500" all leave it
  // in place. The JSON parser stores non-negative integers as unsigned, but a value built in C++
  // from a signed int is not unsigned and is ignored too.
  if (timeout && timeout->is_number_unsigned()) timeout_ms = timeout->get<std::uint64_t>();
  // Anything but a boolean true, such as the text "true", counts as waiting for the text to
  // appear.
  return ui_tree::wait_for_ui_element(text, gone && gone->is_boolean() && gone->get<bool>(),
                                      timeout_ms);
}

}  // namespace zelk::desktop_cu
