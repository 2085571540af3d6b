#pragma once
// The session_snapshot_* commands: their own module stop, ahead of the core table.
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "protocol/answer.h"
#include "protocol/router.h"

namespace zelk::session {

class SessionService;

inline constexpr std::string_view kModuleStop = "session_snapshot";

// Answers the six commands (names compared whole, case and all); nullopt for any other.
std::optional<protocol::Answer> dispatch_session_snapshot_command(SessionService& service,
                                                                  std::string_view cmd,
                                                                  const nlohmann::json& args);

void register_commands(protocol::Router& router, std::shared_ptr<SessionService> service);

}  // namespace zelk::session
