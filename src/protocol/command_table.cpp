/*
 * Keeps full handlers, quick forms and prompt marks in three maps keyed by command name, and
 * refuses registrations that clash or have nothing to attach to. add must come first for a name,
 * since add_quick and mark_prompt look it up with find and throw when it is missing.
 */
#include "protocol/command_table.h"

#include <algorithm>

namespace zelk::protocol {

void CommandTable::add(std::string name, Handler handler) {
  // A taken name keeps its first handler; the message reads the map's own key because name was
  // given up to the call.
  auto [it, inserted] = handlers_.try_emplace(std::move(name), std::move(handler));
  if (!inserted) throw RegistrationError("command registered twice: " + it->first);
}

const Handler* CommandTable::find(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

void CommandTable::add_quick(const std::string& name, QuickHandler handler) {
  if (!find(name)) throw RegistrationError("quick form of a command not registered: " + name);
  if (!quick_.try_emplace(name, std::move(handler)).second)
    throw RegistrationError("quick form registered twice: " + name);
}

const QuickHandler* CommandTable::find_quick(std::string_view name) const {
  auto it = quick_.find(name);
  return it == quick_.end() ? nullptr : &it->second;
}

void CommandTable::mark_prompt(const std::string& name) {
  if (!find(name)) throw RegistrationError("prompt lane for a command not registered: " + name);
  // Marking a name again changes nothing, as is_prompt tests for the key and ignores the bool.
  prompt_.try_emplace(name, true);
}

bool CommandTable::is_prompt(std::string_view name) const {
  return prompt_.find(name) != prompt_.end();
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zelk::protocol
