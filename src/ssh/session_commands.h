#pragma once
// The commands that open sessions: connect, reconnect and keep-alive, and the session
// resolution the remote file commands run on (a registered session, reconnected on demand,
// or a one-shot connection). Arguments are read and checked before any connection is made.
#include <nlohmann/json_fwd.hpp>

#include "protocol/answer.h"
#include "ssh/service.h"

namespace zelk::ssh {

protocol::Answer ssh_connect(SshService& service, const nlohmann::json& args);
protocol::Answer ssh_session_reconnect(SshService& service, const nlohmann::json& args);
// With a session id the one session's keep-alive answer; without, every connected one's.
protocol::Answer ssh_keepalive(SshService& service, const nlohmann::json& args);

// `session_id` or `sessionId`: the registered session, reconnected after the capped back-off
// when its connection is gone. Without one: a one-shot session from host, port, username and
// the auth keys, never registered.
protocol::Result<SshSession> resolve_ssh_session(SshService& service, const nlohmann::json& args);

}  // namespace zelk::ssh
