#pragma once
// The "completion_guard" module stop: the guard and the evidence summary.
#include <string_view>

#include "protocol/router.h"

namespace zelk::completion_guard {

inline constexpr std::string_view kModuleStop = "completion_guard";

void register_commands(protocol::Router& router);

}  // namespace zelk::completion_guard
