#pragma once
// The process-wide registry of browser surfaces: logical page slots that the front end shows
// and agents drive, each with its geometry as last reported and its own page controller.
// One lock covers the map and every page operation run on a surface, so browser operations
// run one at a time. Nothing is persisted.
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
  // The same on a registered surface only.
  BridgeResult<void> with_registered_page(
      std::string_view id, const std::function<BridgeResult<void>(BrowserPageController&)>& op);

 private:
  struct Record {
    BrowserGeometry geometry;
    BrowserPageController page;
    bool attached = false;
  };
  static BrowserSurfaceInfo describe(const std::string& id, const Record& record);
  std::string default_id_locked();

  std::mutex mutex_;
  std::unordered_map<std::string, Record> surfaces_;
};

// The one registry of the process.
BrowserSurfaces& process_browser_surfaces();

}  // namespace zelk::browser
