#pragma once
// The settings_* and ui_layout_* commands of the core table, and the stored locale the UI
// string commands consult.
#include <memory>
#include <optional>
#include <string>

#include "protocol/router.h"

namespace zelk::services {
class HostServices;
}

namespace zelk::settings {

void register_commands(protocol::Router& router,
                       const std::shared_ptr<services::HostServices>& services);

// The `locale` of the stored record as the user left it ("auto" and empty included); the
// default record's locale when no row reads; none without a store or when loading fails.
std::optional<std::string> stored_locale(services::HostServices& services);

}  // namespace zelk::settings
