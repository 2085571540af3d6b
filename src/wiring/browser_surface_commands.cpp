// The surfaces themselves rather than their pages: create, place, show, hide, list and close
// them, and the two tab commands of the front end's tab strip.
#include <nlohmann/json.hpp>

#include "browser/surface_ops.h"
#include "json/args.h"
#include "json/optional_value.h"
#include "wiring/browser_args.h"
#include "wiring/browser_commands.h"

namespace zelk::wiring {
namespace {

using browser::BridgeResult;
using browser::BrowserSurfaceInfo;

// Create, list and description_reply all use this, which gives a surface the same shape in each of
// their answers.
nlohmann::json describe_surface(const BrowserSurfaceInfo& info) {
  return nlohmann::json(browser::surface_info_to_json(info));
}

// Passes a bridge failure on as a protocol error carrying its display text; otherwise the answer
// is the surface as the bridge returned it from the change.
Answer description_reply(BridgeResult<BrowserSurfaceInfo> result) {
  if (!result) return std::unexpected(protocol::Error(result.error().display()));
  return describe_surface(*result);
}

// The tab commands also take the id under `tab_id`.
std::optional<std::string> tab_surface_arg(const nlohmann::json& args) {
  return json::arg_string_any(args, {"id", "surface_id", "surfaceId", "tab_id"});
}

}  // namespace

Answer browser_surface_create(WiringService& s, const nlohmann::json& args) {
  auto id = browser_surface_arg(args);
  auto url = json::arg_string_any(args, {"url", "initial_url", "initialUrl"});
  // The id may be absent from the arguments, so from here on `created.id` is the one to use.
  const BrowserSurfaceInfo created = s.browser_surfaces->create(id);
  // A page that fails to load still leaves the new surface to answer with.
  if (url) (void)browser::open_browser_surface_url(*s.browser_surfaces, created.id, *url);
  // `created` was taken before the page was opened, so the surface is looked up again to answer
  // with its present state.
  for (const BrowserSurfaceInfo& listed : s.browser_surfaces->list()) {
    if (listed.id == created.id) return describe_surface(listed);
  }
  // Reached when the surface is no longer listed, for example because it was closed meanwhile; the
  // earlier description is the answer then.
  return describe_surface(created);
}

Answer browser_surface_attach(WiringService& s, const nlohmann::json& args) {
  const std::string id = resolve_browser_surface_id(*s.browser_surfaces, args);
  return description_reply(s.browser_surfaces->attach(id, read_browser_geometry(args)));
}

Answer browser_surface_resize(WiringService& s, const nlohmann::json& args) {
  const std::string id = resolve_browser_surface_id(*s.browser_surfaces, args);
  // A missing size is passed as 0, while a missing position stays absent: {"w": 800, "x": 10}
  // sends width 800, height 0, x 10 and no y.
  const double width = json::arg_f64_any(args, {"width", "w"}).value_or(0.0);
  const double height = json::arg_f64_any(args, {"height", "h"}).value_or(0.0);
  return description_reply(s.browser_surfaces->set_geometry(
      id, width, height, json::arg_f64_any(args, {"x"}), json::arg_f64_any(args, {"y"})));
}

Answer browser_surface_set_visible(WiringService& s, const nlohmann::json& args) {
  const std::string id = resolve_browser_surface_id(*s.browser_surfaces, args);
  // The last argument is the fallback, so a call without any of these keys shows the surface.
  const bool visible = read_present_flag(args, {"visible", "value", "show"}, true);
  return description_reply(s.browser_surfaces->set_visible(id, visible));
}

// Unlike attach, resize and set_visible, closing demands an id in the arguments and does not go
// through resolve_browser_surface_id.
Answer browser_surface_close(WiringService& s, const nlohmann::json& args) {
  auto id = browser_surface_arg(args);
  if (!id) return std::unexpected(protocol::Error::invalid_argument("id required"));
  const bool closed = s.browser_surfaces->close(*id);
  // `ok` says that the command ran; whether a surface was really closed is in `closed`.
  return nlohmann::json{{"closed", closed}, {"id", *id}, {"ok", true}};
}

Answer browser_surface_list(WiringService& s, const nlohmann::json&) {
  nlohmann::json out = nlohmann::json::array();
  for (const BrowserSurfaceInfo& info : s.browser_surfaces->list()) {
    out.push_back(describe_surface(info));
  }
  return out;
}

Answer browser_hide_all(WiringService& s, const nlohmann::json&) {
  // A surface closed meanwhile is simply skipped.
  for (const BrowserSurfaceInfo& info : s.browser_surfaces->list()) {
    (void)s.browser_surfaces->set_visible(info.id, false);
  }
  // The reply is the same whatever the single calls returned, and also when there were no
  // surfaces.
  return nlohmann::json{{"hidden", true}, {"ok", true}};
}

Answer browser_tab_switch(WiringService& s, const nlohmann::json& args) {
  auto id = tab_surface_arg(args);
  if (!id) return std::unexpected(protocol::Error::invalid_argument("surface_id required"));
  // The front end lays the tab out itself: no geometry, and the bridge marks it visible.
  browser::BrowserGeometry unplaced;
  unplaced.dpi_scale = 0.0;
  unplaced.visible = false;
  // Attaching comes before the pin is touched, so a failed switch leaves the old pin in place.
  auto attached = s.browser_surfaces->attach(*id, unplaced);
  if (!attached) return std::unexpected(protocol::Error(attached.error().display()));
  // Only the surface id changes; the other fields of the pin keep their values.
  s.browser_pin->update([&](BrowserPinRecord& pin) { pin.surface_id = *id; });
  return nlohmann::json{{"ok", true},
                        {"surface_id", *id},
                        {"switched", true},
                        {"url", json::from_optional(attached->current_url)}};
}

// Does the same as browser_surface_close, but also accepts `tab_id` and answers with the id under
// `surface_id`. The pin is not changed here.
Answer browser_tab_close(WiringService& s, const nlohmann::json& args) {
  auto id = tab_surface_arg(args);
  if (!id) return std::unexpected(protocol::Error::invalid_argument("surface_id required"));
  const bool closed = s.browser_surfaces->close(*id);
  return nlohmann::json{{"closed", closed}, {"ok", true}, {"surface_id", *id}};
}

}  // namespace zelk::wiring
