#pragma once
// Page operations addressed to a surface: each finds (or registers) the surface, runs one
// operation of its page controller under the registry's lock and answers the surface id with
// the result. A navigation or reload fetches with no lock held and shows its page only if it
// is still the surface's newest navigation (BrowserSurfaces::finish_navigation); a page wait
// sleeps with no lock held. Also the readers of the status and capability reports and the
// agents' tab rows.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/page_controller.h"
#include "browser/surfaces.h"

namespace zelk::browser {

template <typename T>
struct OnSurface {
  std::string surface_id;
  T value;
};

using SurfaceArg = std::optional<std::string_view>;

// Of two loads (navigate, reload, open) of one surface that overlap, the one begun later
// wins; the earlier answers the Navigation error "navigation superseded by a later one: <url>"
// and its page is never shown. A move back or forward that changes the page supersedes a
// load in flight too.
BridgeResult<OnSurface<PageHistoryEntry>> navigate_browser_surface(BrowserSurfaces& s,
                                                                   SurfaceArg id,
                                                                   std::string_view url);
BridgeResult<OnSurface<std::optional<PageHistoryEntry>>> browser_surface_go_back(BrowserSurfaces& s,
                                                                                 SurfaceArg id);
BridgeResult<OnSurface<std::optional<PageHistoryEntry>>> browser_surface_go_forward(
    BrowserSurfaces& s, SurfaceArg id);
BridgeResult<std::string> browser_surface_reload(BrowserSurfaces& s, SurfaceArg id);
BridgeResult<OnSurface<PageSnapshot>> browser_surface_snapshot(BrowserSurfaces& s, SurfaceArg id,
                                                               bool interactive);
BridgeResult<OnSurface<std::vector<std::uint8_t>>> browser_surface_take_screenshot(
    BrowserSurfaces& s, SurfaceArg id);
BridgeResult<OnSurface<std::vector<std::string>>> browser_surface_find_text(BrowserSurfaces& s,
                                                                            SurfaceArg id,
                                                                            std::string_view text);
BridgeResult<OnSurface<std::string>> browser_surface_resolve_locator(BrowserSurfaces& s,
                                                                     SurfaceArg id,
                                                                     std::string_view kind,
                                                                     std::string_view value);
BridgeResult<OnSurface<std::string>> browser_surface_find_by_locator(BrowserSurfaces& s,
                                                                     SurfaceArg id,
                                                                     std::string_view kind,
                                                                     std::string_view value);
BridgeResult<OnSurface<std::string>> browser_surface_click_locator(BrowserSurfaces& s,
                                                                   SurfaceArg id,
                                                                   std::string_view kind,
                                                                   std::string_view value);
BridgeResult<OnSurface<std::string>> browser_surface_fill_locator(BrowserSurfaces& s, SurfaceArg id,
                                                                  std::string_view kind,
                                                                  std::string_view value,
                                                                  std::string_view text);
BridgeResult<OnSurface<std::string>> browser_surface_type_locator(BrowserSurfaces& s, SurfaceArg id,
                                                                  std::string_view kind,
                                                                  std::string_view value,
                                                                  std::string_view text);
BridgeResult<OnSurface<std::string>> browser_surface_press_locator(BrowserSurfaces& s,
                                                                   SurfaceArg id,
                                                                   std::string_view kind,
                                                                   std::string_view value,
                                                                   std::string_view key);
BridgeResult<OnSurface<std::string>> browser_surface_hover_locator(BrowserSurfaces& s,
                                                                   SurfaceArg id,
                                                                   std::string_view kind,
                                                                   std::string_view value);
BridgeResult<OnSurface<std::string>> browser_surface_execute_script(BrowserSurfaces& s,
                                                                    SurfaceArg id,
                                                                    std::string_view script);
BridgeResult<std::string> browser_surface_click(BrowserSurfaces& s, SurfaceArg id,
                                                std::string_view target);
BridgeResult<std::string> browser_surface_fill(BrowserSurfaces& s, SurfaceArg id,
                                               std::string_view target, std::string_view value);
BridgeResult<std::string> browser_surface_select(BrowserSurfaces& s, SurfaceArg id,
                                                 std::string_view target, std::string_view value);
// The amount never reaches the page: there is nothing to scroll; it only needs a page.
BridgeResult<std::string> browser_surface_scroll(BrowserSurfaces& s, SurfaceArg id,
                                                 std::int32_t delta_y);
BridgeResult<std::string> browser_surface_wait(BrowserSurfaces& s, SurfaceArg id,
                                               std::uint64_t milliseconds);

// On a registered surface only.
BridgeResult<PageHistoryEntry> open_browser_surface_url(BrowserSurfaces& s, std::string_view id,
                                                        std::string_view url);

struct SurfaceStatus {
  std::optional<std::string> url;
  std::optional<std::string> title;
  bool can_go_back = false;
  bool can_go_forward = false;
};
BridgeResult<SurfaceStatus> read_browser_surface_status(BrowserSurfaces& s, std::string_view id);

struct BrowserCapabilityRow {
  std::string name;
  bool supported = false;
  std::string mode;
  std::string note;
};
// The fixed eleven rows.
std::vector<BrowserCapabilityRow> report_browser_capabilities();

// JSON forms.
nlohmann::ordered_json surface_info_to_json(const BrowserSurfaceInfo& info);
nlohmann::json capability_rows_to_json(const std::vector<BrowserCapabilityRow>& rows);
nlohmann::json snapshot_refs_to_json(const PageSnapshot& snapshot);
// `id`, `url`, `title`, `attached` of each surface description, null where missing.
nlohmann::json collect_browser_tab_rows(const nlohmann::json& descriptions);

}  // namespace zelk::browser
