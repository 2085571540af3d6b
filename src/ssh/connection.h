#pragma once
// An authenticated SSH session: how to reach and log in to a server (SshConnectConfig), the
// connect that checks the server's host key against the user's known_hosts before any
// authentication, and the shared session handle (SshSession) with its keep-alive.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ssh/error.h"

namespace zelk::ssh {

// A secret named by a credential id is fetched afresh for every connect (auth_args.h), so a
// credential deleted meanwhile is no longer used.
struct PasswordAuth {
  std::string password;
  std::optional<std::string> credential_id{};
};
struct KeyAuth {
  // The private key, read at each connect as a regular file with a cap; the public key is
  // derived from it.
  std::string key_path;
  std::optional<std::string> passphrase{};
  std::optional<std::string> passphrase_credential_id{};
};
// The first identity of the agent at SSH_AUTH_SOCK.
struct AgentAuth {};
using SshAuth = std::variant<PasswordAuth, KeyAuth, AgentAuth>;

struct SshConnectConfig {
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  SshAuth auth = AgentAuth{};
  // When set, the transport is this command run by /bin/sh instead of a TCP connection.
  std::optional<std::string> proxy_command{};
  // Read and write time-out of the TCP socket, and the longest wait of the handshake and
  // authentication on either transport; none: no time-out.
  std::optional<std::chrono::milliseconds> timeout{};
  // The SHA256 fingerprint of a host key the user accepted for a host that known_hosts does
  // not list yet: a connect that is offered exactly this key adds it and goes on.
  std::optional<std::string> trust_host_key{};
};

// A shared handle: every copy is the same libssh2 session behind one lock; the last copy to
// go frees the session and its transport.
class SshSession {
 public:
  struct Shared;  // session_state.h
  explicit SshSession(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  const SshConnectConfig& config() const;
  Shared& shared() const { return *shared_; }
  // The proxy command's process id; none for a TCP transport (tests follow the process).
  std::optional<int> proxy_pid() const;

 private:
  std::shared_ptr<Shared> shared_;
};

// Blocking: resolves, connects, hands the socket to libssh2, handshakes, checks the host key,
// authenticates and leaves the session at rest in non-blocking mode with keep-alives every
// 30 s and a 120 s libssh2 time-out. Nothing built survives a failure.
SshResult<SshSession> connect_ssh_session(SshConnectConfig config);

// Sends one keep-alive; the seconds until the next one is due. A transport the server or
// the proxy closed fails at once, although libssh2 would send nothing before the interval.
SshResult<std::uint32_t> send_ssh_keepalive(const SshSession& session);

// Whether the peer closed the transport or it failed. Looks at the socket only, without the
// session lock, so it answers while an operation runs.
bool ssh_transport_closed(const SshSession& session);
// Shuts the transport down at once, without the session lock: an operation that runs on it
// fails promptly instead of running on. The session is freed with its last handle.
void close_ssh_transport(const SshSession& session);

bool is_ssh_session_authenticated(const SshSession& session);

}  // namespace zelk::ssh
