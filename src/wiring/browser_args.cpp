/*
 * Reads loosely typed arguments and falls back to defaults instead of failing. Geometry and flags
 * go by the first key present, whatever its type, while the surface id goes by the first text.
 */
#include "wiring/browser_args.h"

#include <nlohmann/json.hpp>

#include "json/args.h"

namespace zelk::wiring {
namespace {

// The number under `key`; when the key is absent, under `alias`. A present value that is no
// number gives `fallback`.
double geometry_number(const nlohmann::json& source, std::string_view key, std::string_view alias,
                       double fallback) {
  // A width of "wide" beside w 300 gives the fallback 0, not 300.
  const nlohmann::json* value = json::member(source, key);
  if (value == nullptr && !alias.empty()) value = json::member(source, alias);
  if (value == nullptr || !value->is_number()) return fallback;
  return value->get<double>();
}

}  // namespace

std::string resolve_browser_surface_id(browser::BrowserSurfaces& surfaces,
                                       const nlohmann::json& args) {
  auto id = json::arg_string_any(args, {"id", "surface_id", "surfaceId"});
  if (!id) return surfaces.default_id();
  // Registered before returning, so the caller can use the id at once.
  surfaces.register_if_absent(*id);
  return *id;
}

browser::BrowserGeometry read_browser_geometry(const nlohmann::json& args) {
  const nlohmann::json* nested = json::member(args, "geometry");
  // A geometry of null still wins, so a width beside it is ignored and the defaults apply.
  const nlohmann::json& source = nested != nullptr ? *nested : args;
  browser::BrowserGeometry geometry;
  geometry.x = geometry_number(source, "x", "", 0.0);
  geometry.y = geometry_number(source, "y", "", 0.0);
  geometry.width = geometry_number(source, "width", "w", 0.0);
  geometry.height = geometry_number(source, "height", "h", 0.0);
  geometry.dpi_scale = geometry_number(source, "dpi_scale", "dpiScale", 1.0);
  const nlohmann::json* visible = json::member(source, "visible");
  // Hidden takes an explicit false; a visible of 0 still shows the surface.
  geometry.visible = visible == nullptr || !visible->is_boolean() || visible->get<bool>();
  return geometry;
}

bool read_present_flag(const nlohmann::json& args, json::Keys keys, bool fallback) {
  for (std::string_view key : keys) {
    const nlohmann::json* value = json::member(args, key);
    // Ends the search at the first key present, so a later false cannot override it.
    if (value != nullptr) return !value->is_boolean() || value->get<bool>();
  }
  return fallback;
}

}  // namespace zelk::wiring
