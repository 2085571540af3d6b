/*
 * Offers the semantic commands in two ways: a direct dispatch by name, and a registration that
 * attaches the same dispatch to the router.
 */
#pragma once
// The "semantic" module stop: index build and status, search and related symbols.
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "protocol/answer.h"
#include "protocol/router.h"
#include "semantic/runtime.h"

namespace zelk::core {
class CoreService;
}

namespace zelk::semantic {

inline constexpr std::string_view kModuleStop = "semantic";

// Borrows `core` and `runtime` for the call; answers nothing for a name it does not know.
std::optional<protocol::Answer> dispatch_semantic_command(core::CoreService& core,
                                                          SemanticRuntime& runtime,
                                                          std::string_view cmd,
                                                          const nlohmann::json& args);

// Shares ownership of both objects with the attached callback.
void register_commands(protocol::Router& router, std::shared_ptr<core::CoreService> core,
                       std::shared_ptr<SemanticRuntime> runtime);

}  // namespace zelk::semantic
