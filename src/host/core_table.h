#pragma once
// The host's own command table, consulted after every module dispatcher has passed.
#include <string_view>

#include "host/dispatcher.h"

namespace zelk::host {

// The handler registered under exactly this name (case-sensitive), or nullptr.
CoreHandler find_core_handler(std::string_view cmd);

}  // namespace zelk::host
