#pragma once
// The process-wide registry of browser surfaces: logical page slots that the front end shows
// and agents drive, each with its geometry as last reported and its own page controller.
// One lock covers the map and every page operation run on a surface, so page operations run
// one at a time; nothing that blocks (a fetch, a wait) runs under it. A page load takes the
// lock twice, around an unlocked fetch: begin_navigation, then finish_navigation. Nothing is
// persisted.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "browser/bridge_error.h"
#include "browser/page_controller.h"

namespace zelk::browser {

struct BrowserGeometry {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  double dpi_scale = 1.0;
  bool visible = true;
};

struct BrowserSurfaceInfo {
  std::string id;
  std::string mode;
  std::optional<std::string> current_url;
  std::optional<std::string> title;
  BrowserGeometry geometry;
  bool webview2_available = false;
  bool attached = false;
};

// "webview2_runtime_detected_http_fallback" with a runtime installed, else
// "preview_http_fallback".
std::string surface_mode();
// One of two fixed texts on whether that runtime is installed.
std::string webview_runtime_status_text();

class BrowserSurfaces {
 public:
  // Registers a surface under `id` (as given) or a new "browser:<uuid>"; a surface already
  // under that id is replaced, its pages dropped.
  BrowserSurfaceInfo create(std::optional<std::string> id);
  // Stores the geometry, then marks the surface visible and attached.
  BridgeResult<BrowserSurfaceInfo> attach(std::string_view id, const BrowserGeometry& geometry);
  bool close(std::string_view id);
  BridgeResult<BrowserSurfaceInfo> set_visible(std::string_view id, bool visible);
  // Width and height below 0 (or NaN) become 0; x and y change only when given.
  BridgeResult<BrowserSurfaceInfo> set_geometry(std::string_view id, double width, double height,
                                                std::optional<double> x, std::optional<double> y);
  std::vector<BrowserSurfaceInfo> list();
  // A registered surface, else a newly registered one.
  std::string default_id();
  BridgeResult<void> ensure_exists(std::string_view id);
  // Registers a fresh surface under exactly `id` unless one is there; one that is stays as it
  // is, pages and all.
  void register_if_absent(std::string_view id);

  // Runs `operation` on the page controller of the surface named by `id` (trimmed), which
  // is registered first when unknown; without an id (or a blank one), on the default
  // surface. Answers the surface id used.
  BridgeResult<std::string> with_page(
      std::optional<std::string_view> id,
      const std::function<BridgeResult<void>(BrowserPageController&)>& operation);
  // The same for a move in the history (back, forward): one that changes the current page
  // also supersedes any page load still in flight on the surface.
  BridgeResult<std::string> with_page_moving(
      std::optional<std::string_view> id,
      const std::function<BridgeResult<void>(BrowserPageController&)>& operation);
  // The same on a registered surface only.
  BridgeResult<void> with_registered_page(
      std::string_view id, const std::function<BridgeResult<void>(BrowserPageController&)>& op);

  // A page load between its two holds of the lock.
  struct NavigationTicket {
    std::string surface_id;
    std::string url;            // to load
    std::uint64_t surface = 0;  // which registration of the id asked
    std::uint64_t navigation = 0;
  };
  // Answers the address a load fetches, read from the surface's page under the lock.
  using UrlOf = std::function<BridgeResult<std::string>(const BrowserPageController&)>;
  // Under the lock: finds the surface as with_page does, asks `url_of` for the address and
  // marks this load the surface's newest navigation, superseding any still in flight.
  BridgeResult<NavigationTicket> begin_navigation(std::optional<std::string_view> id,
                                                  const UrlOf& url_of);
  // The same on a registered surface only.
  BridgeResult<NavigationTicket> begin_registered_navigation(std::string_view id,
                                                             const UrlOf& url_of);
  // Under the lock again, once the page is loaded: shows it only on the surface that asked,
  // and only while no later navigation of it has begun. A surface closed or replaced
  // meanwhile answers "browser surface not found: <id>" and stays as it is; a superseded load
  // answers "navigation superseded by a later one: <url>" and changes nothing.
  BridgeResult<PageHistoryEntry> finish_navigation(const NavigationTicket& ticket, CachedPage page);

 private:
  struct Record {
    BrowserGeometry geometry;
    BrowserPageController page;
    bool attached = false;
    // Unique across the process: a surface closed and registered again under its id is a
    // different surface.
    std::uint64_t serial = next_serial();
    // The newest navigation begun on it (0: none); numbered like serials.
    std::uint64_t navigation = 0;
  };
  static std::uint64_t next_serial();
  static BrowserSurfaceInfo describe(const std::string& id, const Record& record);
  std::string default_id_locked();
  // The surface a page operation addresses: `id` trimmed and registered when unknown, or the
  // default surface when none or a blank one is given.
  std::pair<const std::string, Record>& page_record_locked(std::optional<std::string_view> id);
  BridgeResult<NavigationTicket> stamp_navigation_locked(const std::string& id, Record& record,
                                                         const UrlOf& url_of);

  std::mutex mutex_;
  std::unordered_map<std::string, Record> surfaces_;
};

// The one registry of the process.
BrowserSurfaces& process_browser_surfaces();

}  // namespace zelk::browser
