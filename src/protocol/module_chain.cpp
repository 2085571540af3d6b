#include "protocol/module_chain.h"

#include <algorithm>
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

void ModuleChain::attach(std::string_view stop, const std::vector<std::string>& names,
                         ModuleDispatcher dispatch) {
  const std::size_t index = stop_index(stop);
  ModuleDispatcher& slot = stops_[index];
  if (slot) throw RegistrationError("module stop attached twice: " + std::string(stop));
  slot = std::move(dispatch);
  for (const std::string& name : names) {
    std::vector<std::size_t>& claimants = claims_[name];
    auto at = std::lower_bound(claimants.begin(), claimants.end(), index);
    if (at == claimants.end() || *at != index) claimants.insert(at, index);
  }
}

bool ModuleChain::attached(std::string_view stop) const {
  return static_cast<bool>(stops_[stop_index(stop)]);
}

std::optional<Answer> ModuleChain::dispatch(std::string_view cmd,
                                            const nlohmann::json& args) const {
  auto claimed = claims_.find(cmd);
  if (claimed == claims_.end()) return std::nullopt;
  for (std::size_t index : claimed->second) {
    if (std::optional<Answer> answer = stops_[index](cmd, args)) return answer;
  }
  return std::nullopt;
}

std::vector<std::string> ModuleChain::names() const {
  std::vector<std::string> out;
  out.reserve(claims_.size());
  for (const auto& [name, stops] : claims_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zelk::protocol
