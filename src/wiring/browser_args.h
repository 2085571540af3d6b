#pragma once
// Argument readers of the browser surface commands: the surface a command works on (which
// must then be registered) and the geometry the front end reports for it.
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "browser/surfaces.h"
#include "json/args.h"

namespace zelk::wiring {

// The id under `id`, `surface_id`, `surfaceId` (first text), registered as given (not trimmed)
// when unknown; without one, the registry's default surface.
std::string resolve_browser_surface_id(browser::BrowserSurfaces& surfaces,
                                       const nlohmann::json& args);

// From `geometry` when that key is there (whatever it holds), else from the arguments
// themselves. A present `width` decides even when it is no number (then 0); `w` only counts
// without it; likewise `height`/`h` and `dpi_scale`/`dpiScale`. Never fails.
browser::BrowserGeometry read_browser_geometry(const nlohmann::json& args);

// A flag whose first present key decides: its boolean, or true for any other value (null
// included); `fallback` when no key is present.
bool read_present_flag(const nlohmann::json& args, json::Keys keys, bool fallback);

}  // namespace zelk::wiring
