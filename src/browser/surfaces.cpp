#include "browser/surfaces.h"

#include <cmath>

#include "platform/webview_runtime.h"
#include "text/utf8.h"
#include "text/uuid.h"

namespace zelk::browser {
namespace {

std::string new_surface_id() {
  return "browser:" + text::Uuid::new_v4().to_string();
}

double non_negative(double value) {
  return std::isnan(value) || value < 0.0 ? 0.0 : value;
}

BridgeError surface_not_found(std::string_view id) {
  return BridgeError{BridgeErrorKind::Internal, "browser surface not found: " + std::string(id)};
}

}  // namespace

std::string surface_mode() {
  return platform::webview_runtime_installed() ? "webview2_runtime_detected_http_fallback"
                                               : "preview_http_fallback";
}

std::string webview_runtime_status_text() {
  return platform::webview_runtime_installed()
             ? "Native WebView2 runtime is available."
             : "WebView2 runtime is not installed; browser bridge can still use fallback "
               "commands.";
}

BrowserSurfaceInfo BrowserSurfaces::describe(const std::string& id, const Record& record) {
  BrowserSurfaceInfo info;
  info.id = id;
  info.mode = surface_mode();
  if (auto entry = record.page.current_entry()) {
    info.current_url = entry->url;
    info.title = entry->title;
  }
  info.geometry = record.geometry;
  info.webview2_available = platform::webview_runtime_installed();
  info.attached = record.attached;
  return info;
}

BrowserSurfaceInfo BrowserSurfaces::create(std::optional<std::string> id) {
  std::string key = id ? std::move(*id) : new_surface_id();
  Record record;
  BrowserSurfaceInfo info = describe(key, record);
  std::lock_guard lock(mutex_);
  surfaces_.insert_or_assign(std::move(key), std::move(record));
  return info;
}

BridgeResult<BrowserSurfaceInfo> BrowserSurfaces::attach(std::string_view id,
                                                         const BrowserGeometry& geometry) {
  std::lock_guard lock(mutex_);
  auto found = surfaces_.find(std::string(id));
  if (found == surfaces_.end()) return std::unexpected(surface_not_found(id));
  found->second.geometry = geometry;
  found->second.geometry.visible = true;
  found->second.attached = true;
  return describe(found->first, found->second);
}

bool BrowserSurfaces::close(std::string_view id) {
  std::lock_guard lock(mutex_);
  return surfaces_.erase(std::string(id)) > 0;
}

BridgeResult<BrowserSurfaceInfo> BrowserSurfaces::set_visible(std::string_view id, bool visible) {
  std::lock_guard lock(mutex_);
  auto found = surfaces_.find(std::string(id));
  if (found == surfaces_.end()) return std::unexpected(surface_not_found(id));
  found->second.geometry.visible = visible;
  return describe(found->first, found->second);
}

BridgeResult<BrowserSurfaceInfo> BrowserSurfaces::set_geometry(std::string_view id, double width,
                                                               double height,
                                                               std::optional<double> x,
                                                               std::optional<double> y) {
  std::lock_guard lock(mutex_);
  auto found = surfaces_.find(std::string(id));
  if (found == surfaces_.end()) return std::unexpected(surface_not_found(id));
  BrowserGeometry& g = found->second.geometry;
  g.width = non_negative(width);
  g.height = non_negative(height);
  if (x) g.x = *x;
  if (y) g.y = *y;
  return describe(found->first, found->second);
}

std::vector<BrowserSurfaceInfo> BrowserSurfaces::list() {
  std::lock_guard lock(mutex_);
  std::vector<BrowserSurfaceInfo> out;
  out.reserve(surfaces_.size());
  for (const auto& [id, record] : surfaces_) out.push_back(describe(id, record));
  return out;
}

std::string BrowserSurfaces::default_id_locked() {
  if (!surfaces_.empty()) return surfaces_.begin()->first;
  std::string id = new_surface_id();
  surfaces_.emplace(id, Record{});
  return id;
}

std::string BrowserSurfaces::default_id() {
  std::lock_guard lock(mutex_);
  return default_id_locked();
}

BridgeResult<void> BrowserSurfaces::ensure_exists(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (!surfaces_.contains(std::string(id))) return std::unexpected(surface_not_found(id));
  return {};
}

void BrowserSurfaces::register_if_absent(std::string_view id) {
  std::lock_guard lock(mutex_);
  surfaces_.try_emplace(std::string(id));
}

BridgeResult<std::string> BrowserSurfaces::with_page(
    std::optional<std::string_view> id,
    const std::function<BridgeResult<void>(BrowserPageController&)>& operation) {
  std::string_view trimmed = id ? text::trim_whitespace(*id) : std::string_view();
  // Registration and the operation happen under one hold of the lock, so a close from
  // another request cannot slip in between them.
  std::lock_guard lock(mutex_);
  std::string surface_id;
  if (!trimmed.empty()) {
    surface_id = std::string(trimmed);
    surfaces_.try_emplace(surface_id);
  } else {
    surface_id = default_id_locked();
  }
  if (auto done = operation(surfaces_.at(surface_id).page); !done) {
    return std::unexpected(done.error());
  }
  return surface_id;
}

BridgeResult<void> BrowserSurfaces::with_registered_page(
    std::string_view id, const std::function<BridgeResult<void>(BrowserPageController&)>& op) {
  std::lock_guard lock(mutex_);
  auto found = surfaces_.find(std::string(id));
  if (found == surfaces_.end()) return std::unexpected(surface_not_found(id));
  return op(found->second.page);
}

BrowserSurfaces& process_browser_surfaces() {
  static BrowserSurfaces surfaces;
  return surfaces;
}

}  // namespace zelk::browser
