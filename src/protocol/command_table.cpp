#include "protocol/command_table.h"

#include <algorithm>

namespace zelk::protocol {

void CommandTable::add(std::string name, Handler handler) {
  auto [it, inserted] = handlers_.try_emplace(std::move(name), std::move(handler));
  if (!inserted) throw RegistrationError("command registered twice: " + it->first);
}

const Handler* CommandTable::find(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zelk::protocol
