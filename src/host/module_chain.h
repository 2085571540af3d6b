#pragma once
// The seventeen module dispatchers, in the order in which they are offered a command.
// A stop whose subsystem is not built yet has no dispatcher and passes every command on.
#include <array>
#include <string_view>

#include "host/dispatcher.h"

namespace zelk::host {

struct ModuleStop {
  std::string_view module;
  ModuleDispatcher dispatch;  // empty: not built, passes every command on
};

inline constexpr std::size_t kModuleStopCount = 17;

const std::array<ModuleStop, kModuleStopCount>& module_chain();

}  // namespace zelk::host
