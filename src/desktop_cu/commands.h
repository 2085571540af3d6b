#pragma once
// Attaches the desktop dispatcher to its module stop.
#include <memory>

#include "protocol/router.h"

namespace zelk::core {
class CoreService;
}

namespace zelk::desktop_cu {

void register_commands(protocol::Router& router, const std::shared_ptr<core::CoreService>& core);

}  // namespace zelk::desktop_cu
