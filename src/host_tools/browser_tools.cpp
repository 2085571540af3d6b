/*
 * Answers a fixed set of browser tools in one of two ways. Cookie tools get a ready-made refusal;
 * other names are turned into a dispatcher command and run on the agent's browser service, with
 * the result dumped as JSON text. Callers are expected to ask is_browser_host_tool first, since
 * the run itself does not reject an unlisted name.
 */
#include "host_tools/browser_tools.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "json/text_parser.h"
#include "wiring/browser_dispatcher.h"

namespace zelk::host_tools {
namespace {

// A new forwarded tool has to be listed here to be claimed at all; its command name then follows
// from its tool name.
constexpr std::array<std::string_view, 4> kForwarded = {
    "zelk_browser_ready", "zelk_browser_tab_switch", "zelk_browser_tab_close",
    "zelk_browser_console"};
constexpr std::array<std::string_view, 3> kCookieTools = {
    "zelk_browser_cookies", "zelk_browser_cookies_set", "zelk_browser_cookies_clear"};

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The tool name without its leading "zelk_"; the console tool asks for the console list,
// which says why nothing is captured, rather than a command that does not exist.
std::string forwarded_command(std::string_view tool) {
  if (tool == "zelk_browser_console") return "browser_console_list";
  while (tool.starts_with("zelk_")) tool.remove_prefix(5);
  // "zelk_browser_tab_close" ends up as "browser_tab_close".
  return std::string(tool);
}

}  // namespace

bool is_browser_host_tool(std::string_view name) {
  return listed(kForwarded, name) || listed(kCookieTools, name);
}

HostToolReply run_browser_host_tool(std::string_view name, const nlohmann::json& args) {
  if (listed(kCookieTools, name)) {
    // Sent as a normal reply, so the caller reads "supported" false as an answer rather than as a
    // failed call.
    return json::dump_compact({{"capability", "cookies_storage"},
                               {"reason", "not_supported until WebView2 cookie binding"},
                               {"supported", false},
                               {"tool", std::string(name)}});
  }
  auto answer = wiring::dispatch_browser_command(wiring::agent_browser_service(),
                                                 forwarded_command(name), args);
  if (!answer) return std::unexpected(std::move(answer.error().text));
  return json::dump_compact(*answer);
}

}  // namespace zelk::host_tools
