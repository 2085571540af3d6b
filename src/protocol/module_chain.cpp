#include "protocol/module_chain.h"

#include <string>

#include "protocol/command_table.h"

namespace zelk::protocol {
namespace {

std::size_t stop_index(std::string_view stop) {
  for (std::size_t i = 0; i < kModuleStops.size(); ++i) {
    if (kModuleStops[i] == stop) return i;
  }
  throw RegistrationError("no module stop named " + std::string(stop));
}

}  // namespace

void ModuleChain::attach(std::string_view stop, ModuleDispatcher dispatch) {
  ModuleDispatcher& slot = stops_[stop_index(stop)];
  if (slot) throw RegistrationError("module stop attached twice: " + std::string(stop));
  slot = std::move(dispatch);
}

bool ModuleChain::attached(std::string_view stop) const {
  return static_cast<bool>(stops_[stop_index(stop)]);
}

std::optional<Answer> ModuleChain::dispatch(std::string_view cmd,
                                            const nlohmann::json& args) const {
  for (const ModuleDispatcher& stop : stops_) {
    if (!stop) continue;
    if (std::optional<Answer> answer = stop(cmd, args)) return answer;
  }
  return std::nullopt;
}

}  // namespace zelk::protocol
