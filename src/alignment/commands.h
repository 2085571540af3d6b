#pragma once
// The "client_migration" module stop: the client migration scan and apply, and the lint of
// changed files before the user keeps them.
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "core/service.h"
#include "protocol/answer.h"
#include "protocol/router.h"

namespace zelk::alignment {

inline constexpr std::string_view kModuleStop = "client_migration";

// None for a command that is not one of the three.
std::optional<protocol::Answer> handle_client_migration_request(core::CoreService& core,
                                                                std::string_view cmd,
                                                                const nlohmann::json& args);

void register_commands(protocol::Router& router, std::shared_ptr<core::CoreService> core);

}  // namespace zelk::alignment
