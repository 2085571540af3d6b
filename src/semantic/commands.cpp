/*
 * Maps the names of the semantic commands to their handlers through one constant table.
 * Registration takes the names from that table and dispatch looks them up in it, so a new row is
 * enough to make a command both known to the router and runnable.
 */
#include "semantic/commands.h"

#include <array>
#include <nlohmann/json.hpp>

#include "semantic/handlers.h"

namespace zelk::semantic {

namespace {

struct SemanticCommand {
  std::string_view name;
  protocol::Answer (*handler)(core::CoreService&, SemanticRuntime&, const nlohmann::json&);
};

// Names may share a handler, but each name should stand once: the lookup stops at the first match.
constexpr std::array<SemanticCommand, 6> kCommands = {{
    {"semantic_index_build", build_semantic_index},
    {"semantic_build", build_semantic_index},
    {"semantic_index_status", report_semantic_index_status},
    {"semantic_status", report_semantic_index_status},
    {"semantic_search", run_semantic_search},
    {"semantic_related", run_semantic_related},
}};

}  // namespace

std::optional<protocol::Answer> dispatch_semantic_command(core::CoreService& core,
                                                          SemanticRuntime& runtime,
                                                          std::string_view cmd,
                                                          const nlohmann::json& args) {
  for (const auto& command : kCommands) {
    if (command.name == cmd) return command.handler(core, runtime, args);
  }
  // No value means the name is not in the table, which differs from a handler's own answer.
  return std::nullopt;
}

void register_commands(protocol::Router& router, std::shared_ptr<core::CoreService> core,
                       std::shared_ptr<SemanticRuntime> runtime) {
  // The callback holds copies of both shared pointers, so the core and the runtime live as long as
  // it does.
  router.modules.attach(kModuleStop, protocol::entry_names(kCommands),
                        [core, runtime](std::string_view cmd, const nlohmann::json& args) {
                          return dispatch_semantic_command(*core, *runtime, cmd, args);
                        });
}

}  // namespace zelk::semantic
