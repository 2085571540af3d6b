/*
 * Opens sessions for the connect, reconnect and keep-alive commands and finds the session a file
 * command runs on. New connections start from arguments checked by read_connect_request, while
 * reconnects start from the config kept in the registry and fetch the secrets again through
 * connect_now. The registry is the shared state: a reconnect asks it for the config and attempt
 * number, waits, connects, and then reports either the new session or an error back under the same
 * id.
 */
#include "ssh/session_commands.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "json/args.h"
#include "ssh/auth_args.h"
#include "ssh/registry_handlers.h"

namespace zelk::ssh {
namespace {

constexpr std::chrono::seconds kCommandTimeout{30};
// A command that finds its session's connection gone waits at most this long.
constexpr std::uint64_t kResolveWaitCapMs = 4000;

protocol::Error from_ssh_error(const SshError& error) {
  return protocol::Error(error.to_string());
}

// The request's connection, read and checked before anything is connected.
struct ConnectRequest {
  SshConnectConfig config;
  // Kept beside the config because it goes to the registry and takes no part in connecting.
  std::optional<std::string> password_credential_id;
};

// Checks host, username and auth in that order, so the first one at fault decides the error. The
// caller supplies the text for a missing host because only some commands accept a session id
// instead.
protocol::Result<ConnectRequest> read_connect_request(SshService& service,
                                                      const nlohmann::json& args,
                                                      std::string_view host_missing) {
  auto host = json::arg_string_any(args, {"host"});
  if (!host) return std::unexpected(protocol::Error::invalid_argument(std::string(host_missing)));
  const std::uint16_t port = read_ssh_port(args);
  auto username = json::arg_string_any(args, {"username", "user"});
  if (!username) return std::unexpected(protocol::Error::invalid_argument("username required"));
  ConnectRequest request;
  request.password_credential_id =
      json::arg_string_any(args, {"password_credential_id", "passwordCredentialId"});
  auto auth = parse_ssh_auth(args, service);
  if (!auth) return std::unexpected(auth.error());
  request.config = SshConnectConfig{
      .host = std::move(*host),
      .port = port,
      .username = std::move(*username),
      .auth = std::move(*auth),
      .proxy_command = std::nullopt,
      .timeout = kCommandTimeout,
      .trust_host_key = json::arg_string_any(args, {"trust_host_key", "trustHostKey"}),
  };
  return request;
}

// Connects with the secrets the credential store holds now, not those of an earlier connect.
protocol::Result<SshSession> connect_now(const SshService& service, SshConnectConfig config) {
  // Fills in the secrets in this function's own copy of the config, so the caller's config is left
  // as it was.
  if (auto fetched = fetch_auth_secrets(service, config.auth); !fetched) {
    return std::unexpected(fetched.error());
  }
  auto session = connect_ssh_session(std::move(config));
  if (!session) return std::unexpected(from_ssh_error(session.error()));
  return std::move(*session);
}

// Connects again with `config` after `wait`, installing the new session under `id`.
protocol::Result<SshSession> reconnect_registered(SshService& service, const std::string& id,
                                                  const SshConnectConfig& config,
                                                  std::chrono::milliseconds wait) {
  // This has to come before connect_now: the secrets are then fetched after the wait, not before
  // it.
  service.wait_before_reconnect(wait);
  auto session = connect_now(service, config);
  if (!session) {
    (void)service.registry().record_error(id, session.error().text);
    return std::unexpected(session.error());
  }
  // Passed without a move because the caller still receives this session below. If the registry
  // refuses the replacement, the caller gets that error and no session.
  if (auto replaced = service.registry().replace_session(id, *session); !replaced) {
    return std::unexpected(replaced.error());
  }
  return std::move(*session);
}

}  // namespace

protocol::Answer ssh_connect(SshService& service, const nlohmann::json& args) {
  auto request = read_connect_request(service, args, "host required");
  if (!request) return std::unexpected(request.error());
  // Copied before the connect below moves the config away.
  SshConnectConfig stored = request->config;
  stored.trust_host_key.reset();  // a reconnect goes by known_hosts alone

  auto session = connect_ssh_session(std::move(request->config));
  if (!session) return std::unexpected(from_ssh_error(session.error()));
  const bool authenticated = is_ssh_session_authenticated(*session);
  // A session that connected but did not authenticate is registered too; the answer then carries
  // its id with "connected" false.
  const SshConnectionInfo info = service.registry().register_session(
      std::move(stored), *session, authenticated, std::move(request->password_credential_id));
  return nlohmann::json{{"connected", authenticated},
                        {"host", info.host},
                        {"session_id", info.id},
                        {"username", info.username}};
}

protocol::Answer ssh_session_reconnect(SshService& service, const nlohmann::json& args) {
  auto id = session_id_arg(args);
  if (!id) return std::unexpected(protocol::Error::invalid_argument("session_id required"));
  auto& registry = service.registry();
  auto begun = registry.begin_reconnect(*id);
  if (!begun) return std::unexpected(begun.error());
  auto& [config, attempt] = *begun;
  // Waits the full back-off for this attempt, unlike resolve_ssh_session, which limits it to
  // kResolveWaitCapMs. The service's own cap can still shorten it.
  service.wait_before_reconnect(std::chrono::milliseconds(reconnect_backoff_ms(attempt)));

  auto session = connect_now(service, config);
  if (!session) {
    // When the failure cannot be recorded, the registry's error is answered in place of the
    // connect error.
    if (auto recorded = registry.record_error(*id, session.error().text); !recorded) {
      return std::unexpected(recorded.error());
    }
    return std::unexpected(session.error());
  }
  // Only an authenticated session replaces the registered one. Otherwise the failure is recorded
  // and the command still answers with the session's row, not with an error.
  if (is_ssh_session_authenticated(*session)) {
    if (auto replaced = registry.replace_session(*id, *session); !replaced) {
      return std::unexpected(replaced.error());
    }
  } else if (auto recorded = registry.record_error(*id, "authentication failed on reconnect");
             !recorded) {
    return std::unexpected(recorded.error());
  }
  // Read after the update above, so the answer shows the state this reconnect left behind.
  auto row = registry.entry(*id);
  if (!row) return std::unexpected(row.error());
  return connection_info_json(*row);
}

protocol::Answer ssh_keepalive(SshService& service, const nlohmann::json& args) {
  auto& registry = service.registry();
  if (auto id = session_id_arg(args)) return ssh_session_keepalive(registry, *id);
  // Made an array explicitly, so with no connected session the answer holds an empty list and not
  // null.
  nlohmann::json results = nlohmann::json::array();
  for (const auto& row : registry.list()) {
    if (!row.connected) continue;
    auto result = ssh_session_keepalive(registry, row.id);
    // The first failure ends the command; the answers collected before it are dropped.
    if (!result) return std::unexpected(result.error());
    results.push_back(std::move(*result));
  }
  // Braced initialisers are evaluated left to right, so the count is taken before results is moved
  // from. "count" must stay ahead of "results".
  return nlohmann::json{{"count", results.size()}, {"ok", true}, {"results", std::move(results)}};
}

// Tries the registered session first, then a reconnect under its id, and connects from the
// arguments only when no id was given. An id that fails never falls back to host and username.
protocol::Result<SshSession> resolve_ssh_session(SshService& service, const nlohmann::json& args) {
  auto& registry = service.registry();
  if (auto id = json::arg_string_any(args, {"session_id", "sessionId"})) {
    auto live = registry.get_session(*id);
    if (!live) return std::unexpected(live.error());
    // An empty value means the id is known but has no live session. That case and an
    // unauthenticated session both go on to the reconnect below.
    if (*live) {
      if (is_ssh_session_authenticated(**live)) return std::move(**live);
      (void)registry.record_error(*id, "session not authenticated");
    }
    std::chrono::milliseconds wait{0};
    SshConnectConfig config;
    if (auto begun = registry.begin_reconnect(*id)) {
      config = std::move(begun->first);
      // A back-off of 10000 ms is cut to 4000 here, while one of 1000 ms stays as it is.
      wait = std::chrono::milliseconds(
          std::min(reconnect_backoff_ms(begun->second), kResolveWaitCapMs));
    } else {
      // Past the limit a command still reconnects, after the first attempt's delay.
      auto stored = registry.get_config(*id);
      // begin_reconnect can refuse for reasons other than the limit; if the registry has no config
      // for the id either, this error ends the command.
      if (!stored) return std::unexpected(stored.error());
      config = std::move(*stored);
      wait = std::chrono::milliseconds(reconnect_backoff_ms(1));
    }
    return reconnect_registered(service, *id, config, wait);
  }

  auto request = read_connect_request(service, args, "host or session_id required");
  if (!request) return std::unexpected(request.error());
  auto session = connect_ssh_session(std::move(request->config));
  if (!session) return std::unexpected(from_ssh_error(session.error()));
  return std::move(*session);
}

}  // namespace zelk::ssh
