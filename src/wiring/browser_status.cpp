/*
 * Builds one JSON object that describes browsing in this host, mixing fixed texts about the agent
 * and UI paths with values read from the surfaces, the pin, the platform and the webview runtime.
 * browser_status takes the list of surfaces once, so the count and the first surface come from the
 * same listing. It then reads that first surface again for its address, title and history flags.
 */
#include "wiring/browser_status.h"

#include <nlohmann/json.hpp>

#include "browser/surface_ops.h"
#include "browser/surfaces.h"
#include "json/optional_value.h"
#include "platform/webview_runtime.h"
#include "system/system_report.h"
#include "wiring/browser_pin.h"

namespace zelk::wiring {
namespace {

std::string runtime_message() {
  return browser::webview_runtime_status_text() +
         " \u2014 host agent path uses browser-bridge HTTP fallback. UI portal is Electron "
         "BrowserView (shell intercept).";
}

}  // namespace

// With no surface the id, address and title are null, both flags are false and the count is 0. The
// keys stay the same in either case, so a reader need not test for them.
nlohmann::json browser_status(browser::BrowserSurfaces& surfaces, const BrowserPin& pin) {
  std::vector<browser::BrowserSurfaceInfo> listed = surfaces.list();
  nlohmann::json surface_id = nullptr, current_url = nullptr, title = nullptr;
  bool can_go_back = false, can_go_forward = false;
  if (!listed.empty()) {
    const browser::BrowserSurfaceInfo& first = listed.front();
    surface_id = first.id;
    // The listing's values go in first as the fallback, and a successful read below replaces them.
    current_url = json::from_optional(first.current_url);
    title = json::from_optional(first.title);
    // The surface may be closed between the listing and this read: its description stays.
    if (auto status = browser::read_browser_surface_status(surfaces, first.id)) {
      current_url = json::from_optional(status->url);
      title = json::from_optional(status->title);
      // The history flags come only from this read, so they stay false for a surface that has
      // gone.
      can_go_back = status->can_go_back;
      can_go_forward = status->can_go_forward;
    }
  }
  return {
      {"can_go_back", can_go_back},
      {"can_go_forward", can_go_forward},
      {"capabilities", browser::capability_rows_to_json(browser::report_browser_capabilities())},
      {"current_url", current_url},
      {"engine", "browser-bridge-http"},
      {"fallback_available", true},
      {"limitations",
       {"Agent path: HTTP HTML fetch + simplified DOM ops (no real JS runtime)",
        "UI path: Electron BrowserView (real Chromium) \u2014 separate from agent state",
        "Navigate/snapshot work for agents; click/fill are best-effort on cached HTML",
        "CDP/screencast/network route return typed not_supported (fail-closed)"}},
      {"mode", "agent_http_bridge"},
      {"not_supported",
       {"browser_cdp", "browser_screencast", "browser_network_route", "browser_pdf"}},
      {"note",
       "Electron owns the visible browser pane; zelk-host owns agent automation via "
       "browser-bridge."},
      {"pin", browser_pin_report(pin)},
      {"platform", system::host_platform_name()},
      {"runtime_message", runtime_message()},
      {"surface_count", listed.size()},
      {"surface_id", surface_id},
      {"surfaces", listed.size()},
      {"title", title},
      {"webview2_available", platform::webview_runtime_installed()},
  };
}

}  // namespace zelk::wiring
