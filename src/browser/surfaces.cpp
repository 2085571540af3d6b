/*
 * Keeps the browser surfaces by id, each with its page controller, geometry and attached flag,
 * behind one mutex. Methods ending in `_locked` expect the caller to hold that mutex; page
 * callbacks run while it is held. A navigation has two halves: the first stamps the record with a
 * new number and hands out a ticket, the second shows the fetched page only if surface and number
 * still match. Moves that change the current page take a new number too, which is how they
 * overtake a load in flight.
 */
#include "browser/surfaces.h"

#include <atomic>
#include <cmath>

#include "platform/webview_runtime.h"
#include "text/utf8.h"
#include "text/uuid.h"

namespace zelk::browser {
namespace {

std::string new_surface_id() {
  return "browser:" + text::Uuid::new_v4().to_string();
}

// NaN needs its own test because NaN < 0.0 is false and it would pass through. So NaN and -5 give
// 0, while 12.5 stays.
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

// Static, so numbers are unique across all registries in the process, and atomic because each
// registry's mutex guards only itself. The first number given is 1.
std::uint64_t BrowserSurfaces::next_serial() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

// Takes no lock: for a registered record the caller must hold it. Address and title stay unset
// while the page has no current entry.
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
  // Described before the lock is taken, as the record is still private, and before key and record
  // are moved into the map.
  BrowserSurfaceInfo info = describe(key, record);
  std::lock_guard lock(mutex_);
  // An id already in use gets a fresh record, and its old page and history go. A load begun on the
  // old record is then turned away by the serial check in finish_navigation.
  surfaces_.insert_or_assign(std::move(key), std::move(record));
  return info;
}

BridgeResult<BrowserSurfaceInfo> BrowserSurfaces::attach(std::string_view id,
                                                         const BrowserGeometry& geometry) {
  std::lock_guard lock(mutex_);
  auto found = surfaces_.find(std::string(id));
  if (found == surfaces_.end()) return std::unexpected(surface_not_found(id));
  found->second.geometry = geometry;
  // Attaching shows the surface whatever the passed geometry says about visibility.
  found->second.geometry.visible = true;
  found->second.attached = true;
  return describe(found->first, found->second);
}

// Answers false for an unknown id. A load in flight is not stopped, but finish_navigation will no
// longer find its surface.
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

// Sizes below zero become 0, while positions may be negative. An absent x or y keeps its former
// value.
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

// Rows follow the map's own order, so the first is the surface that default_id_locked would
// choose.
std::vector<BrowserSurfaceInfo> BrowserSurfaces::list() {
  std::lock_guard lock(mutex_);
  std::vector<BrowserSurfaceInfo> out;
  out.reserve(surfaces_.size());
  for (const auto& [id, record] : surfaces_) out.push_back(describe(id, record));
  return out;
}

// Registers a new surface when there is none, so the id returned is always present in the map
// while the lock is held.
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

// The answer holds only for the moment of the check, since the lock is released on return. Work
// that needs the surface should go through with_registered_page.
BridgeResult<void> BrowserSurfaces::ensure_exists(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (!surfaces_.contains(std::string(id))) return std::unexpected(surface_not_found(id));
  return {};
}

// try_emplace leaves an existing record as it is, where create would replace it.
void BrowserSurfaces::register_if_absent(std::string_view id) {
  std::lock_guard lock(mutex_);
  surfaces_.try_emplace(std::string(id));
}

// " a " and "a" name the same surface; a missing or blank id means the default one. The reference
// points into the map, so it must not be used after the lock is released, when a close could erase
// the record.
std::pair<const std::string, BrowserSurfaces::Record>& BrowserSurfaces::page_record_locked(
    std::optional<std::string_view> id) {
  std::string_view trimmed = id ? text::trim_whitespace(*id) : std::string_view();
  if (!trimmed.empty()) return *surfaces_.try_emplace(std::string(trimmed)).first;
  return *surfaces_.find(default_id_locked());
}

BridgeResult<std::string> BrowserSurfaces::with_page(
    std::optional<std::string_view> id,
    const std::function<BridgeResult<void>(BrowserPageController&)>& operation) {
  // Registration and the operation happen under one hold of the lock, so a close from
  // another request cannot slip in between them.
  std::lock_guard lock(mutex_);
  auto& [surface_id, record] = page_record_locked(id);
  // A failed operation does not undo the registration. On success the map's key is answered, which
  // is trimmed or newly made and so may differ from the id passed in.
  if (auto done = operation(record.page); !done) return std::unexpected(done.error());
  return surface_id;
}

BridgeResult<std::string> BrowserSurfaces::with_page_moving(
    std::optional<std::string_view> id,
    const std::function<BridgeResult<void>(BrowserPageController&)>& operation) {
  std::lock_guard lock(mutex_);
  auto& [surface_id, record] = page_record_locked(id);
  auto shown = [&record] {
    auto entry = record.page.current_entry();
    return entry ? entry->id : std::string();
  };
  const std::string before = shown();
  auto done = operation(record.page);
  // Tested before the error is returned, so a move that changed the page and then failed still
  // counts. With a load holding number 7, a move back that changes the page might store 8, and
  // that load is refused; a move that changes nothing leaves 7 valid.
  if (shown() != before) record.navigation = next_serial();
  if (!done) return std::unexpected(done.error());
  return surface_id;
}

// Matches the id exactly and registers nothing, unlike with_page.
BridgeResult<void> BrowserSurfaces::with_registered_page(
    std::string_view id, const std::function<BridgeResult<void>(BrowserPageController&)>& op) {
  std::lock_guard lock(mutex_);
  auto found = surfaces_.find(std::string(id));
  if (found == surfaces_.end()) return std::unexpected(surface_not_found(id));
  return op(found->second.page);
}

BridgeResult<BrowserSurfaces::NavigationTicket> BrowserSurfaces::stamp_navigation_locked(
    const std::string& id, Record& record, const UrlOf& url_of) {
  // The address comes first: if it is refused, the number stays and a load in flight can still
  // finish.
  auto url = url_of(record.page);
  if (!url) return std::unexpected(url.error());
  record.navigation = next_serial();
  return NavigationTicket{id, std::move(*url), record.serial, record.navigation};
}

BridgeResult<BrowserSurfaces::NavigationTicket> BrowserSurfaces::begin_navigation(
    std::optional<std::string_view> id, const UrlOf& url_of) {
  std::lock_guard lock(mutex_);
  auto& [surface_id, record] = page_record_locked(id);
  return stamp_navigation_locked(surface_id, record, url_of);
}

BridgeResult<BrowserSurfaces::NavigationTicket> BrowserSurfaces::begin_registered_navigation(
    std::string_view id, const UrlOf& url_of) {
  std::lock_guard lock(mutex_);
  auto found = surfaces_.find(std::string(id));
  if (found == surfaces_.end()) return std::unexpected(surface_not_found(id));
  return stamp_navigation_locked(found->first, found->second, url_of);
}

BridgeResult<PageHistoryEntry> BrowserSurfaces::finish_navigation(const NavigationTicket& ticket,
                                                                  CachedPage page) {
  std::lock_guard lock(mutex_);
  auto found = surfaces_.find(ticket.surface_id);
  // A surface closed and created again under the same id has the right name but another record, so
  // the serial is compared as well.
  if (found == surfaces_.end() || found->second.serial != ticket.surface) {
    return std::unexpected(surface_not_found(ticket.surface_id));
  }
  // If loads 5 and 6 overlap on one surface, the record holds 6, so load 5 is refused whether it
  // finishes before or after load 6.
  if (found->second.navigation != ticket.navigation) {
    return navigation_error("navigation superseded by a later one: " + ticket.url);
  }
  return found->second.page.show_page(ticket.url, std::move(page));
}

// Built at the first call, and only once even if several threads make that call together; all
// callers share this one registry.
BrowserSurfaces& process_browser_surfaces() {
  static BrowserSurfaces surfaces;
  return surfaces;
}

}  // namespace zelk::browser
