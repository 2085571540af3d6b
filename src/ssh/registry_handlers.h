#pragma once
// The commands that work on the registry alone: listing, the per-session keep-alive, the
// shared-state report and disconnecting.
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "protocol/error.h"
#include "ssh/registry.h"

namespace zelk::ssh {

nlohmann::json ssh_session_list(RemoteSessionRegistry& registry);
// `session_id`, `ok` and one of `note` (no live connection), `seconds_to_next` or `error`:
// a failed keep-alive is an answer, recorded on the session, not a command error.
protocol::Result<nlohmann::json> ssh_session_keepalive(RemoteSessionRegistry& registry,
                                                       const std::string& id);
nlohmann::json ssh_shared_state(RemoteSessionRegistry& registry);
protocol::Result<void> ssh_session_disconnect(RemoteSessionRegistry& registry,
                                              const nlohmann::json& args);

// The first string among `session_id`, `sessionId` and `id`.
std::optional<std::string> session_id_arg(const nlohmann::json& args);

}  // namespace zelk::ssh
