#pragma once
// Where a request goes: the module stop that claims its name, else the core table, else the
// fixed "not yet wired" answer. Built once at start-up, read-only afterwards. Arguments
// with an oversized id, handle, name or title are refused first (arg_limits.h).
#include "protocol/command_table.h"
#include "protocol/module_chain.h"

namespace zelk::protocol {

struct Router {
  ModuleChain modules;
  CommandTable core;

  Answer route(std::string_view cmd, const nlohmann::json& args) const;
  // The quick form of route, for the thread that reads requests: nullopt where the command
  // has no quick form (or a module stop may answer it), and route is to run it.
  std::optional<QuickAnswer> route_quick(std::string_view cmd, const nlohmann::json& args) const;
  // Every name a stop or the core table answers, once each, in byte order.
  std::vector<std::string> command_names() const;
  // Throws RegistrationError for a name that a module stop and the core table both claim.
  // Start-up calls it once every subsystem has registered, so each command has one owner.
  void refuse_names_claimed_twice() const;
};

}  // namespace zelk::protocol
