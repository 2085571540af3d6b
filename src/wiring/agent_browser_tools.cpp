/*
 * Turns a tool name into a command name, patches a copy of the arguments, sends both through the
 * dispatcher and rewrites the JSON reply as text. Browser programs branch off before any of this.
 * The reply is shaped by command, not by tool name, so aliases of one command answer in the same
 * form. Nothing is kept here between calls; the pinned surface is read from the service when a
 * call names none. A refused name or a failed command returns its error text and skips the
 * shaping.
 */
#include "wiring/agent_browser_tools.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "browser/surface_ops.h"
#include "json/args.h"
#include "json/text_parser.h"
#include "wiring/browser_dispatcher.h"
#include "wiring/browser_pin.h"
#include "wiring/browser_program.h"
#include "wiring/screenshot_file.h"

namespace zelk::wiring {
namespace {

// Several tools may share a command: browser_type and browser_fill both become browser_fill. The
// table's size is written out, so a new row needs a larger number: too many rows do not compile,
// and too few leave blank entries at the end.
struct ToolAlias {
  std::string_view tool;
  std::string_view command;
};

// Exact names; any other browser_ name is a command of its own. The program names are apart
// (is_program_tool).
constexpr std::array<ToolAlias, 38> kToolAliases = {{
    {"zelk_browser_navigate", "browser_navigate"},
    {"browser_navigate", "browser_navigate"},
    {"zelk_browser_snapshot", "browser_snapshot"},
    {"browser_snapshot", "browser_snapshot"},
    {"zelk_browser_screenshot", "browser_take_screenshot"},
    {"browser_screenshot", "browser_take_screenshot"},
    {"browser_take_screenshot", "browser_take_screenshot"},
    {"zelk_browser_click", "browser_click"},
    {"browser_click", "browser_click"},
    {"zelk_browser_type", "browser_fill"},
    {"zelk_browser_fill", "browser_fill"},
    {"browser_type", "browser_fill"},
    {"browser_fill", "browser_fill"},
    {"zelk_browser_eval", "browser_execute_script"},
    {"browser_eval", "browser_execute_script"},
    {"browser_execute_script", "browser_execute_script"},
    {"zelk_browser_wait", "browser_wait"},
    {"browser_wait", "browser_wait"},
    {"zelk_browser_tabs", "browser_surface_list"},
    {"browser_tabs", "browser_surface_list"},
    {"browser_surface_list", "browser_surface_list"},
    {"zelk_browser_url_get", "browser_status"},
    {"browser_url_get", "browser_status"},
    {"browser_status", "browser_status"},
    {"zelk_browser_find_role", "browser_find_role"},
    {"browser_find_role", "browser_find_role"},
    {"zelk_browser_find_label", "browser_find_label"},
    {"browser_find_label", "browser_find_label"},
    {"zelk_browser_find_testid", "browser_find_testid"},
    {"browser_find_testid", "browser_find_testid"},
    {"zelk_browser_find_placeholder", "browser_find_placeholder"},
    {"browser_find_placeholder", "browser_find_placeholder"},
    {"zelk_browser_task_space_open", "browser_task_space_open"},
    {"browser_task_space_open", "browser_task_space_open"},
    {"zelk_browser_task_space_list", "browser_task_space_list"},
    {"browser_task_space_list", "browser_task_space_list"},
    {"zelk_browser_task_space_close", "browser_task_space_close"},
    {"browser_task_space_close", "browser_task_space_close"},
}};

// Must be asked before command_of, which would pass browser_run on as an ordinary command and
// reject browser.run for lacking the underscore prefix.
bool is_program_tool(std::string_view tool) {
  return tool == "zelk_browser_run" || tool == "browser_run" || tool == "browser.run";
}

std::expected<std::string, std::string> command_of(std::string_view tool) {
  for (const ToolAlias& alias : kToolAliases) {
    if (alias.tool == tool) return std::string(alias.command);
  }
  // No check that such a command exists: browser_reload has no row in the table and goes on
  // unchanged, while zelk_browser_reload is refused below because that prefix works through the
  // table alone.
  if (tool.starts_with("browser_")) return std::string(tool);
  if (tool.starts_with("zelk_browser_")) {
    return std::unexpected("unsupported agent browser tool: " + std::string(tool));
  }
  return std::unexpected("not a browser tool: " + std::string(tool));
}

// Copies the first of `from` holding a string to `to`.
void copy_first_string(nlohmann::json& args, std::string_view to, json::Keys from) {
  if (auto found = json::arg_string_any(args, from)) args[std::string(to)] = std::move(*found);
}

// Fills what agents pass under other names; no key is ever removed.
void fill_agent_aliases(nlohmann::json& args, const std::string& command, const BrowserPin& pin) {
  // Presence decides, not the value: an id of null still counts as naming a surface and keeps the
  // pin out. The arguments must be an object, since writing by key into an array or a string
  // throws.
  const bool names_surface =
      args.contains("id") || args.contains("surface_id") || args.contains("surfaceId");
  if (!names_surface) {
    if (auto pinned = pinned_browser_surface_id(pin)) {
      // Written under both spellings, so a command that reads just one of them still finds the
      // pin.
      args["surface_id"] = *pinned;
      args["id"] = *pinned;
    }
  }
  // One value can fill two keys: a click with target "#a" gets "#a" as url here and as selector
  // below, because the source key stays.
  if (!args.contains("url")) copy_first_string(args, "url", {"input", "href", "path", "target"});
  // Navigation is left out because its target and input mean the address, not an element.
  if (!args.contains("selector") && command != "browser_navigate") {
    copy_first_string(args, "selector", {"css", "sel", "element", "target", "input"});
  }
  if (command == "browser_fill" && !args.contains("value") && !args.contains("text")) {
    copy_first_string(args, "value", {"content", "input"});
  }
  if (command == "browser_execute_script" && !args.contains("script")) {
    copy_first_string(args, "script", {"code", "js", "expression", "input"});
  }
  // Runs even when the keys exist, so a selector that is not a string gives way to css or sel. For
  // the value, text comes first: text "a" with value "b" sends "a". A value filled from input
  // above is simply copied onto itself.
  if (command == "browser_fill") {
    copy_first_string(args, "selector", {"selector", "css", "sel"});
    copy_first_string(args, "value", {"text", "value", "content"});
  }
}

// When the key is missing or holds no string, the whole result is dumped, not just that member.
std::string text_or_json(const nlohmann::json& result, const char* key) {
  const nlohmann::json* value = json::member(result, key);
  if (value != nullptr && value->is_string()) return value->get<std::string>();
  return json::dump_compact(result);
}

// Missing parts never fail the call: without url and title the text reads "navigated to ? ()
// [agent HTTP bridge]".
std::string navigation_text(const nlohmann::json& result) {
  const nlohmann::json* url = json::member(result, "url");
  const nlohmann::json* title = json::member(result, "title");
  return "navigated to " + (url && url->is_string() ? url->get<std::string>() : "?") + " (" +
         (title && title->is_string() ? title->get<std::string>() : "") + ") [agent HTTP bridge]";
}

// The first key present decides, whatever its type: output 5 beside result "ok" dumps the whole
// object instead of answering "ok".
std::string script_text(const nlohmann::json& result) {
  for (const char* key : {"output", "result"}) {
    if (json::member(result, key) != nullptr) return text_or_json(result, key);
  }
  return json::dump_compact(result);
}

std::string tabs_text(const nlohmann::json& result) {
  if (!result.is_array()) return json::dump_compact(result);
  nlohmann::json rows = browser::collect_browser_tab_rows(result);
  // Counted before the rows are moved into the answer, and after collecting, so it matches the
  // rows shown rather than the raw result.
  const std::size_t count = rows.size();
  return json::dump_compact({{"count", count}, {"ok", true}, {"tabs", std::move(rows)}});
}

// The PNG bytes of a screenshot result: integers from 0 to 255, none written as a fraction.
std::optional<std::string> png_bytes(const nlohmann::json& result) {
  // An empty array passes and gives zero bytes; one bad item, such as the 256 in [137, 80, 256],
  // rejects the whole array.
  if (!result.is_array()) return std::nullopt;
  std::string bytes;
  bytes.reserve(result.size());
  for (const nlohmann::json& item : result) {
    auto byte = json::value_as_u64(&item);
    if (!byte || *byte > 255) return std::nullopt;
    // The cast keeps the bit pattern, so 137 is stored as byte 0x89 even where char is signed.
    bytes.push_back(static_cast<char>(*byte));
  }
  return bytes;
}

BrowserToolOutcome screenshot_text(const nlohmann::json& result) {
  auto bytes = png_bytes(result);
  // A reply that is not a byte array is handed on as JSON, not treated as an error; a failed file
  // write below is one.
  if (!bytes) return json::dump_compact(result);
  auto written = write_browser_screenshot(*bytes);
  if (!written) return std::unexpected("write screenshot: " + written.error());
  return json::dump_compact({{"bytes", bytes->size()},
                             {"mode", "browser_bridge_png"},
                             {"ok", true},
                             {"path", written->string()}});
}

// A snapshot prefers the snapshot text, then the html text, then the full JSON. The screenshot
// branch is the one that can return an error, as it writes a file.
BrowserToolOutcome shape_result(const std::string& command, const nlohmann::json& result) {
  if (command == "browser_snapshot") {
    const nlohmann::json* snapshot = json::member(result, "snapshot");
    if (snapshot != nullptr && snapshot->is_string()) return snapshot->get<std::string>();
    return text_or_json(result, "html");
  }
  if (command == "browser_navigate") return navigation_text(result);
  if (command == "browser_surface_list") return tabs_text(result);
  if (command == "browser_execute_script") return script_text(result);
  if (command == "browser_take_screenshot") return screenshot_text(result);
  return json::dump_compact(result);
}

}  // namespace

BrowserToolOutcome run_agent_browser_tool(WiringService& s, std::string_view tool,
                                          const nlohmann::json& args,
                                          const runtime::CancellationToken* cancel) {
  if (is_program_tool(tool)) return run_browser_program(s, args, cancel);
  auto command = command_of(tool);
  if (!command) return std::unexpected(std::move(command.error()));
  // The aliases go into this copy, because the caller's arguments are const. Anything but an
  // object skips the filling, which relies on keys.
  nlohmann::json sent = args;
  if (sent.is_object()) fill_agent_aliases(sent, *command, *s.browser_pin);
  auto result = dispatch_browser_command(s, *command, sent);
  if (!result) return std::unexpected(std::move(result.error().text));
  return shape_result(*command, *result);
}

}  // namespace zelk::wiring
