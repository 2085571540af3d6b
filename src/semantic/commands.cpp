#include "semantic/commands.h"

#include <nlohmann/json.hpp>

#include "semantic/handlers.h"

namespace zelk::semantic {

std::optional<protocol::Answer> dispatch_semantic_command(core::CoreService& core,
                                                          SemanticRuntime& runtime,
                                                          std::string_view cmd,
                                                          const nlohmann::json& args) {
  if (cmd == "semantic_index_build" || cmd == "semantic_build") {
    return build_semantic_index(core, runtime, args);
  }
  if (cmd == "semantic_index_status" || cmd == "semantic_status") {
    return report_semantic_index_status(core, runtime, args);
  }
  if (cmd == "semantic_search") return run_semantic_search(core, runtime, args);
  if (cmd == "semantic_related") return run_semantic_related(core, runtime, args);
  return std::nullopt;
}

void register_commands(protocol::Router& router, std::shared_ptr<core::CoreService> core,
                       std::shared_ptr<SemanticRuntime> runtime) {
  router.modules.attach(kModuleStop,
                        [core, runtime](std::string_view cmd, const nlohmann::json& args) {
                          return dispatch_semantic_command(*core, *runtime, cmd, args);
                        });
}

}  // namespace zelk::semantic
