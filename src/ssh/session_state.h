#pragma once
// What an SshSession shares: the libssh2 session, its transport and its lock. Only the
// connection layer and the operations on a connected session include this header.
#include <libssh2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/unique_fd.h"
#include "ssh/connection.h"
#include "ssh/proxy_stream.h"

namespace zelk::ssh {

struct SshSession::Shared {
  // Every libssh2 call on the session is made with this held.
  std::mutex lock;
  // Set when an operation ended by an exception while holding `lock`: the session's state is
  // unknown, so later operations refuse it. Read and written only with `lock` held.
  bool poisoned = false;
  LIBSSH2_SESSION* session = nullptr;
  platform::UniqueFd socket;                // a TCP transport
  std::optional<ProxyCommandStream> proxy;  // a proxy-command transport
  std::shared_ptr<const SshConnectConfig> config;

  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  // The session goes before its transport, which it may still refer to.
  ~Shared();

  // The descriptor libssh2 reads and writes: the TCP socket or the proxy's socket pair end.
  int transport_fd() const { return proxy ? proxy->socket() : socket.get(); }
};

// "[Session(-18)] Authentication failed (username/password)": libssh2's last error.
std::string libssh2_error_text(LIBSSH2_SESSION* session);

// Blocking mode for the span of one operation; the session rests non-blocking.
class BlockingSpan {
 public:
  explicit BlockingSpan(LIBSSH2_SESSION* session) : session_(session) {
    libssh2_session_set_blocking(session_, 1);
  }
  ~BlockingSpan() { libssh2_session_set_blocking(session_, 0); }
  BlockingSpan(const BlockingSpan&) = delete;
  BlockingSpan& operator=(const BlockingSpan&) = delete;

 private:
  LIBSSH2_SESSION* session_;
};

}  // namespace zelk::ssh
