/*
 * Routes a command name to the one dispatcher that claimed it. attach resolves the stop to an
 * index and records that index against each name in claims_; dispatch looks the name up there and
 * calls the function at that index in stops_. An unknown stop name throws from attached as well as
 * from attach.
 */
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
  // Checked whole before anything is kept, so a refused stop leaves the chain as it was.
  text::ByText<std::size_t> claimed;
  for (const std::string& name : names) {
    // contains catches a name held by an earlier attach, and a failed emplace catches one repeated
    // within this list.
    if (claims_.contains(name) || !claimed.emplace(name, index).second) {
      throw RegistrationError("command claimed twice: " + name);
    }
  }
  slot = std::move(dispatch);
  // No key is in both maps by now, so merge moves every entry across.
  claims_.merge(claimed);
}

bool ModuleChain::attached(std::string_view stop) const {
  return static_cast<bool>(stops_[stop_index(stop)]);
}

std::optional<Answer> ModuleChain::dispatch(std::string_view cmd,
                                            const nlohmann::json& args) const {
  auto claimed = claims_.find(cmd);
  if (claimed == claims_.end()) return std::nullopt;
  return stops_[claimed->second](cmd, args);
}

std::vector<std::string> ModuleChain::names() const {
  std::vector<std::string> out;
  out.reserve(claims_.size());
  for (const auto& [name, stop] : claims_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zelk::protocol
