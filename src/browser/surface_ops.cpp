/*
 * Turns a request on a surface into a callback on that surface's page controller and pairs the
 * answer with the id of the surface that served it. The registry picks or registers the surface,
 * runs the callback under its lock and hands back the id, while the value travels out through a
 * captured local. Loads take another path: a ticket is drawn under the lock, the page is fetched
 * without it, and the ticket is checked again before the page is shown. Errors pass through
 * unchanged at each step. The rest turns surface state, capabilities and snapshot references into
 * plain structs and JSON.
 */
#include "browser/surface_ops.h"

#include <nlohmann/json.hpp>

#include "json/optional_value.h"
#include "platform/webview_runtime.h"

namespace zelk::browser {
namespace {

// Runs an operation that answers a value and keeps it beside the surface id.
template <typename T, typename Op>
BridgeResult<OnSurface<T>> run_for_value(
    BrowserSurfaces& s, SurfaceArg id, Op op,
    decltype(&BrowserSurfaces::with_page) run = &BrowserSurfaces::with_page) {
  // The registry's callbacks can answer only success or an error, so the value leaves through this
  // local. Being optional, it asks no default constructor of T.
  std::optional<T> value;
  // Both with_page and with_page_moving fit this member pointer. The caller's choice decides
  // whether a change of page also supersedes a load in flight.
  auto used = (s.*run)(id, [&](BrowserPageController& page) -> BridgeResult<void> {
    auto result = op(page);
    if (!result) return std::unexpected(result.error());
    // T may itself be an optional, as in the back and forward moves. An operation that succeeds
    // with no entry then leaves the outer optional set and the inner one empty, so the dereference
    // below still holds.
    value = std::move(*result);
    return {};
  });
  // The registry answers an id only after the callback succeeded, so past this check the value has
  // been filled.
  if (!used) return std::unexpected(used.error());
  return OnSurface<T>{std::move(*used), std::move(*value)};
}

// Fixes T as a string for the locator and script operations, whose lambdas then need no template
// argument. They all go through plain with_page.
template <typename Op>
BridgeResult<OnSurface<std::string>> run_for_text(BrowserSurfaces& s, SurfaceArg id, Op op) {
  return run_for_value<std::string>(s, id, op);
}

// The fetch of a begun navigation runs here, with no lock held, so a slow page holds up no
// other surface; the page is then shown only if the load is still the surface's newest.
BridgeResult<OnSurface<PageHistoryEntry>> load_begun(
    BrowserSurfaces& s, BridgeResult<BrowserSurfaces::NavigationTicket> ticket) {
  // A surface or address refused at the start ends here, before anything is fetched.
  if (!ticket) return std::unexpected(ticket.error());
  // The ticket has already taken the surface's newest navigation number. If this fetch fails, the
  // page on show stays, but an older load still in flight remains superseded.
  auto page = load_page(ticket->url);
  if (!page) return std::unexpected(page.error());
  // The surface may have been closed, replaced or sent elsewhere during the fetch, so the registry
  // compares the ticket with its present state before it takes the page.
  auto entry = s.finish_navigation(*ticket, std::move(*page));
  if (!entry) return std::unexpected(entry.error());
  return OnSurface<PageHistoryEntry>{ticket->surface_id, std::move(*entry)};
}

// The address as given, checked as the load begins: one that can never load supersedes
// nothing.
BrowserSurfaces::UrlOf given_url(std::string_view url) {
  // The lambda keeps a view, not a copy, so the caller's text must live until begin_navigation
  // returns; the registry calls the lambda before then. The answer is an owned string because the
  // ticket carries it on through the fetch.
  return [url](const BrowserPageController&) -> BridgeResult<std::string> {
    if (auto ok = check_page_url_scheme(url); !ok) return std::unexpected(ok.error());
    return std::string(url);
  };
}

}  // namespace

// An id not yet known is registered, and a missing or blank one means the default surface. That
// happens before the address is checked, so a refused address still leaves the surface in the
// registry.
BridgeResult<OnSurface<PageHistoryEntry>> navigate_browser_surface(BrowserSurfaces& s,
                                                                   SurfaceArg id,
                                                                   std::string_view url) {
  return load_begun(s, s.begin_navigation(id, given_url(url)));
}

// Runs through with_page_moving, which compares the current entry before and after. With plain
// with_page, a load begun before the move could finish later and replace the page just returned
// to.
BridgeResult<OnSurface<std::optional<PageHistoryEntry>>> browser_surface_go_back(BrowserSurfaces& s,
                                                                                 SurfaceArg id) {
  return run_for_value<std::optional<PageHistoryEntry>>(
      s, id, [](BrowserPageController& page) { return page.go_back(); },
      &BrowserSurfaces::with_page_moving);
}

// Needs with_page_moving for the same reason as the move back. The value is an optional inside the
// result, so an answer without an entry is distinct from an error.
BridgeResult<OnSurface<std::optional<PageHistoryEntry>>> browser_surface_go_forward(
    BrowserSurfaces& s, SurfaceArg id) {
  return run_for_value<std::optional<PageHistoryEntry>>(
      s, id, [](BrowserPageController& page) { return page.go_forward(); },
      &BrowserSurfaces::with_page_moving);
}

// Shares the ticket path with navigate, differing in where the address comes from and in answering
// the surface id alone.
BridgeResult<std::string> browser_surface_reload(BrowserSurfaces& s, SurfaceArg id) {
  // The current address is read when the reload begins: a later navigation supersedes it.
  auto current = [](const BrowserPageController& page) -> BridgeResult<std::string> {
    auto url = page.current_url();
    // This error comes before a navigation number is taken. On a surface whose first page is still
    // loading, a reload therefore fails without disturbing that load.
    if (!url) return navigation_error("no page to reload");
    return std::move(*url);
  };
  auto reloaded = load_begun(s, s.begin_navigation(id, current));
  if (!reloaded) return std::unexpected(reloaded.error());
  return std::move(reloaded->surface_id);
}

// The lambda may capture the flag by reference because the registry runs it before this call
// returns.
BridgeResult<OnSurface<PageSnapshot>> browser_surface_snapshot(BrowserSurfaces& s, SurfaceArg id,
                                                               bool interactive) {
  return run_for_value<PageSnapshot>(
      s, id, [&](BrowserPageController& page) { return page.snapshot(interactive); });
}

// The bytes are moved out of the controller's answer into the result, so the caller owns them
// after the lock is released.
BridgeResult<OnSurface<std::vector<std::uint8_t>>> browser_surface_take_screenshot(
    BrowserSurfaces& s, SurfaceArg id) {
  return run_for_value<std::vector<std::uint8_t>>(
      s, id, [](BrowserPageController& page) { return page.screenshot(); });
}

// The searched text is only viewed during the call, while the matches come back as owned strings
// that do not depend on the page staying open.
BridgeResult<OnSurface<std::vector<std::string>>> browser_surface_find_text(BrowserSurfaces& s,
                                                                            SurfaceArg id,
                                                                            std::string_view text) {
  return run_for_value<std::vector<std::string>>(
      s, id, [&](BrowserPageController& page) { return page.find_text(text); });
}

// Passes the kind and value on unexamined, so an unknown kind or a locator without a match is for
// the page controller to judge.
BridgeResult<OnSurface<std::string>> browser_surface_resolve_locator(BrowserSurfaces& s,
                                                                     SurfaceArg id,
                                                                     std::string_view kind,
                                                                     std::string_view value) {
  return run_for_text(
      s, id, [&](BrowserPageController& page) { return page.resolve_locator(kind, value); });
}

// A second name for resolve_locator with the same answers and errors; a change to one changes
// both.
BridgeResult<OnSurface<std::string>> browser_surface_find_by_locator(BrowserSurfaces& s,
                                                                     SurfaceArg id,
                                                                     std::string_view kind,
                                                                     std::string_view value) {
  return browser_surface_resolve_locator(s, id, kind, value);
}

// Finding the element and clicking it are one controller call under one hold of the lock, so no
// other request can change the page between the two.
BridgeResult<OnSurface<std::string>> browser_surface_click_locator(BrowserSurfaces& s,
                                                                   SurfaceArg id,
                                                                   std::string_view kind,
                                                                   std::string_view value) {
  return run_for_text(s, id,
                      [&](BrowserPageController& page) { return page.click_locator(kind, value); });
}

// Here `value` belongs to the locator and `text` is what goes into the element. Both are string
// views, so the compiler would not notice them swapped.
BridgeResult<OnSurface<std::string>> browser_surface_fill_locator(BrowserSurfaces& s, SurfaceArg id,
                                                                  std::string_view kind,
                                                                  std::string_view value,
                                                                  std::string_view text) {
  return run_for_text(
      s, id, [&](BrowserPageController& page) { return page.fill_locator(kind, value, text); });
}

// Takes the same arguments as fill_locator but calls the controller's `type`, so the two may
// differ in effect and are not interchangeable here.
BridgeResult<OnSurface<std::string>> browser_surface_type_locator(BrowserSurfaces& s, SurfaceArg id,
                                                                  std::string_view kind,
                                                                  std::string_view value,
                                                                  std::string_view text) {
  return run_for_text(s, id,
                      [&](BrowserPageController& page) { return page.type(kind, value, text); });
}

// The last argument is a key rather than text; it reaches the controller uninterpreted.
BridgeResult<OnSurface<std::string>> browser_surface_press_locator(BrowserSurfaces& s,
                                                                   SurfaceArg id,
                                                                   std::string_view kind,
                                                                   std::string_view value,
                                                                   std::string_view key) {
  return run_for_text(s, id,
                      [&](BrowserPageController& page) { return page.press(kind, value, key); });
}

BridgeResult<OnSurface<std::string>> browser_surface_hover_locator(BrowserSurfaces& s,
                                                                   SurfaceArg id,
                                                                   std::string_view kind,
                                                                   std::string_view value) {
  return run_for_text(s, id, [&](BrowserPageController& page) { return page.hover(kind, value); });
}

// Holds the registry lock for as long as the controller's call takes, so requests on other
// surfaces wait for it.
BridgeResult<OnSurface<std::string>> browser_surface_execute_script(BrowserSurfaces& s,
                                                                    SurfaceArg id,
                                                                    std::string_view script) {
  return run_for_text(s, id,
                      [&](BrowserPageController& page) { return page.execute_script(script); });
}

// Takes one target string instead of a kind and value. The controller's answer carries no value,
// so with_page is called directly and the surface id is the whole result; fill and select work
// likewise.
BridgeResult<std::string> browser_surface_click(BrowserSurfaces& s, SurfaceArg id,
                                                std::string_view target) {
  return s.with_page(id, [&](BrowserPageController& page) { return page.click(target); });
}

BridgeResult<std::string> browser_surface_fill(BrowserSurfaces& s, SurfaceArg id,
                                               std::string_view target, std::string_view value) {
  return s.with_page(id, [&](BrowserPageController& page) { return page.fill(target, value); });
}

BridgeResult<std::string> browser_surface_select(BrowserSurfaces& s, SurfaceArg id,
                                                 std::string_view target, std::string_view value) {
  return s.with_page(id, [&](BrowserPageController& page) { return page.select(target, value); });
}

// The outcome rests on ensure_loaded: its error is passed on, otherwise the surface id is
// answered.
BridgeResult<std::string> browser_surface_scroll(BrowserSurfaces& s, SurfaceArg id,
                                                 std::int32_t /*delta_y*/) {
  return s.with_page(id, [](BrowserPageController& page) { return page.ensure_loaded(); });
}

BridgeResult<std::string> browser_surface_wait(BrowserSurfaces& s, SurfaceArg id,
                                               std::uint64_t milliseconds) {
  // The empty callback makes with_page do nothing but find or register the surface, and the lock
  // is released when it returns. The surface may be closed during the wait; its id is answered all
  // the same.
  auto surface = s.with_page(id, [](BrowserPageController&) -> BridgeResult<void> { return {}; });
  // The sleep needs no page, and under the one lock of all surfaces it would hold up every
  // other browser request, and the workers they hold, for its length.
  if (surface) wait_for_page(milliseconds);
  return surface;
}

// Unlike navigate, an unknown id is an error here and creates no surface, and the id is matched
// exactly, without trimming. The caller already has the id, so only the history entry is answered.
BridgeResult<PageHistoryEntry> open_browser_surface_url(BrowserSurfaces& s, std::string_view id,
                                                        std::string_view url) {
  auto opened = load_begun(s, s.begin_registered_navigation(id, given_url(url)));
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->value);
}

// The callback itself cannot report an error, so the one failure passed on is that of an
// unregistered id. All four fields are read under one hold of the lock and describe the same
// moment.
BridgeResult<SurfaceStatus> read_browser_surface_status(BrowserSurfaces& s, std::string_view id) {
  SurfaceStatus status;
  auto done = s.with_registered_page(id, [&](BrowserPageController& page) -> BridgeResult<void> {
    auto entry = page.current_entry();
    status.url = page.current_url();
    // Without a current entry the title stays unset and the call still succeeds.
    if (entry) status.title = entry->title;
    status.can_go_back = page.can_go_back();
    status.can_go_forward = page.can_go_forward();
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return status;
}

std::vector<BrowserCapabilityRow> report_browser_capabilities() {
  // The runtime is looked up once and the text shared by all rows. It changes only `mode`; the
  // `supported` flags are constants, so an installed runtime does not turn a row on.
  std::string mode = platform::webview_runtime_installed()
                         ? "webview2_runtime_present_but_portal_not_wired"
                         : "preview_http_fallback";
  const std::string engine_only = "Requires real WebView2 controller";
  const std::string until_engine = "not_supported until WebView2";
  return {
      {"navigate", true, mode, "HTTP fetch fallback works"},
      {"back_forward", true, mode, "In-memory history only"},
      {"reload", true, mode, "Re-fetches last URL"},
      {"execute_script", false, mode, engine_only},
      {"screenshot", false, mode, engine_only},
      {"click_fill_select", true, mode, "Simplified HTML DOM ops"},
      {"locator_actions", true, mode, "role/text/label/testid/css locators on cached HTML"},
      {"scroll", true, mode, "No-op geometry in HTTP fallback"},
      {"cookies_storage", false, mode, until_engine},
      {"downloads_uploads", false, mode, until_engine},
      {"multi_surface", true, mode, "Independent controllers per surface id"},
  };
}

// Uses ordered_json to keep the keys in the order written here; plain nlohmann::json would sort
// them by name.
nlohmann::ordered_json surface_info_to_json(const BrowserSurfaceInfo& info) {
  nlohmann::ordered_json geometry = {
      {"x", info.geometry.x},
      {"y", info.geometry.y},
      {"width", info.geometry.width},
      {"height", info.geometry.height},
      {"visible", info.geometry.visible},
      {"dpi_scale", info.geometry.dpi_scale},
  };
  return {
      {"id", info.id},
      {"mode", info.mode},
      {"current_url", json::from_optional(info.current_url)},
      {"title", json::from_optional(info.title)},
      {"webview2_available", info.webview2_available},
      {"geometry", std::move(geometry)},
      {"attached", info.attached},
  };
}

nlohmann::json capability_rows_to_json(const std::vector<BrowserCapabilityRow>& rows) {
  // Started as an array so that no rows give [] rather than null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : rows) {
    out.push_back(
        {{"mode", row.mode}, {"name", row.name}, {"note", row.note}, {"supported", row.supported}});
  }
  return out;
}

// Keyed by reference, so a caller can look up e1 directly. A snapshot without references gives {}.
nlohmann::json snapshot_refs_to_json(const PageSnapshot& snapshot) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [reference, ref] : snapshot.refs) {
    nlohmann::json row = {{"role", ref.role}, {"loc", ref.loc}};
    // An element without a name has no `name` key at all, rather than a null one.
    if (ref.name) row["name"] = *ref.name;
    out[reference] = std::move(row);
  }
  return out;
}

// Anything but an array gives an empty array. Each element of an array gives one row, so rows and
// descriptions keep the same order and count.
nlohmann::json collect_browser_tab_rows(const nlohmann::json& descriptions) {
  nlohmann::json rows = nlohmann::json::array();
  if (!descriptions.is_array()) return rows;
  // Checks before reading, since `at` throws on a missing key or a non-object. For example,
  // [{"id":"a","current_url":"u"}, 5] gives a row with id "a", url "u" and two nulls, then a row
  // of four nulls.
  auto field = [](const nlohmann::json& d, const char* key) {
    return d.is_object() && d.contains(key) ? d.at(key) : nlohmann::json(nullptr);
  };
  for (const auto& d : descriptions) {
    rows.push_back({{"id", field(d, "id")},
                    {"url", field(d, "current_url")},
                    {"title", field(d, "title")},
                    {"attached", field(d, "attached")}});
  }
  return rows;
}

}  // namespace zelk::browser
