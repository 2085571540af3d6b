#pragma once
// Where a click on a notification leads: its target text ("workspace:<id>|pane:<id>",
// "file:<path>", a bare path, ...) read into a descriptor for the front end.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace zelk::wiring {

nlohmann::json resolve_notification_target(std::string_view target);

}  // namespace zelk::wiring
