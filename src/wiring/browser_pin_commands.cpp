// Setting and clearing the browser pin from the front end, and the capability summary that
// shows it beside the bridge's capability table.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "browser/surface_ops.h"
#include "json/args.h"
#include "json/optional_value.h"
#include "text/rfc3339.h"
#include "wiring/browser_commands.h"

namespace zelk::wiring {

Answer browser_pin_set(WiringService& s, const nlohmann::json& args) {
  auto id = json::arg_string_any(args, {"id", "surface_id", "surfaceId"});
  if (!id) return std::unexpected(protocol::Error::invalid_argument("surface_id required to pin"));
  // The registry is asked before the pin is locked: the pin's lock never waits on it.
  const auto listed = s.browser_surfaces->list();
  const bool live =
      std::any_of(listed.begin(), listed.end(),
                  [&](const browser::BrowserSurfaceInfo& info) { return info.id == *id; });
  auto url = json::arg_string_any(args, {"url", "current_url", "currentUrl"});
  s.browser_pin->set({*id, url,
                      json::arg_string_any(args, {"workspace", "workspace_id", "workspaceId"}),
                      text::format_rfc3339(text::now_utc())});
  return nlohmann::json{
      {"live", live},
      {"note", live ? "Pin set and surface is live in host manager."
                    : "Pin set (Electron UI portal may own the real BrowserView; host manager may "
                      "not list it)."},
      {"ok", true},
      {"pinned", true},
      {"surface_id", *id},
      {"url", json::from_optional(url)}};
}

Answer browser_pin_clear(WiringService& s, const nlohmann::json&) {
  s.browser_pin->set({});
  return nlohmann::json{{"ok", true}, {"pinned", false}, {"surface_id", nullptr}};
}

Answer browser_capabilities(WiringService& s, const nlohmann::json&) {
  return nlohmann::json{
      {"agent_path", "browser_bridge_http"},
      {"capabilities", browser::capability_rows_to_json(browser::report_browser_capabilities())},
      {"not_supported",
       {"browser_cdp", "browser_screencast", "browser_network_route", "browser_pdf",
        "browser_tracing_start"}},
      {"pin", browser_pin_report(*s.browser_pin)},
      {"ui_portal", "electron_browser_view"}};
}

}  // namespace zelk::wiring
