#pragma once
// How browsing works in this host, for the front end: the bridge of fetched pages, the state
// of the first browser surface, the capability table and the pin.
#include <nlohmann/json_fwd.hpp>

namespace zelk::browser {
class BrowserSurfaces;
}

namespace zelk::wiring {

class BrowserPin;

nlohmann::json browser_status(browser::BrowserSurfaces& surfaces, const BrowserPin& pin);

}  // namespace zelk::wiring
