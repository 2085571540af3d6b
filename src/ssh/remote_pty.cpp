#include "ssh/remote_pty.h"

#include <poll.h>

#include <mutex>

#include "ssh/channel.h"
#include "ssh/session_use.h"

namespace zelk::ssh {

namespace {
constexpr long kCloseTimeoutMs = 5000;
}  // namespace

struct RemotePty::Channel {
  SshSession session;  // keeps the libssh2 session and its transport alive
  OwnedChannel channel;
  PtyConfig config;
  std::mutex lock;
  bool poisoned = false;

  Channel(SshSession s, LIBSSH2_CHANNEL* c, PtyConfig cfg)
      : session(std::move(s)), channel(c), config(std::move(cfg)) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  // Closing waits for the remote close, so it runs in blocking mode like the other
  // operations, every libssh2 call on the session under its lock. A server that never
  // answers the close holds it only briefly: the channel is freed after the short wait.
  ~Channel() {
    auto& shared = session.shared();
    std::lock_guard session_lock(shared.lock);
    const long resting_timeout = libssh2_session_get_timeout(shared.session);
    libssh2_session_set_timeout(shared.session, kCloseTimeoutMs);
    {
      BlockingSpan blocking(shared.session);
      channel.reset();
    }
    libssh2_session_set_timeout(shared.session, resting_timeout);
  }
};

namespace {

// Runs `body(LIBSSH2_SESSION*, LIBSSH2_CHANNEL*)` under the terminal's lock and the session's
// lock (the session rests non-blocking, and only a holder of its lock switches it), so the
// call never waits for data.
template <typename Body>
auto with_pty_channel(const RemotePty& pty, Body&& body)
    -> decltype(body(static_cast<LIBSSH2_SESSION*>(nullptr),
                     static_cast<LIBSSH2_CHANNEL*>(nullptr))) {
  auto& channel = pty.channel();
  std::lock_guard lock(channel.lock);
  if (channel.poisoned) return std::unexpected(SshError::internal("PTY channel lock poisoned"));
  PoisonOnThrow poison(channel.poisoned);
  auto& shared = channel.session.shared();
  std::lock_guard session_lock(shared.lock);
  return std::forward<Body>(body)(shared.session, channel.channel.get());
}

}  // namespace

const PtyConfig& RemotePty::config() const {
  return channel_->config;
}

SshResult<RemotePty> open_remote_pty_blocking(const SshSession& session, PtyConfig config) {
  return with_blocking_session(session, [&](LIBSSH2_SESSION* raw) -> SshResult<RemotePty> {
    OwnedChannel channel(libssh2_channel_open_session(raw));
    if (!channel) return std::unexpected(SshError::ssh(libssh2_error_text(raw)));
    if (libssh2_channel_request_pty_ex(
            channel.get(), config.term.data(), static_cast<unsigned int>(config.term.size()),
            nullptr, 0, static_cast<int>(config.cols), static_cast<int>(config.rows),
            static_cast<int>(config.width_px), static_cast<int>(config.height_px)) != 0 ||
        libssh2_channel_shell(channel.get()) != 0) {
      return std::unexpected(SshError::ssh(libssh2_error_text(raw)));
    }
    // The handle's destructor takes the session lock, which is held here: hand the channel
    // over only once nothing can fail any more.
    return RemotePty(
        std::make_shared<RemotePty::Channel>(session, channel.release(), std::move(config)));
  });
}

SshResult<std::size_t> write_remote_pty_blocking(const RemotePty& pty, std::string_view input) {
  return with_pty_channel(
      pty, [&](LIBSSH2_SESSION* raw, LIBSSH2_CHANNEL* channel) -> SshResult<std::size_t> {
        const ssize_t wrote = libssh2_channel_write(channel, input.data(), input.size());
        if (wrote < 0) return std::unexpected(SshError::io_text(libssh2_error_text(raw)));
        return static_cast<std::size_t>(wrote);
      });
}

SshResult<std::string> read_remote_pty_blocking(const RemotePty& pty, std::size_t max_bytes) {
  return with_pty_channel(
      pty, [&](LIBSSH2_SESSION* raw, LIBSSH2_CHANNEL* channel) -> SshResult<std::string> {
        std::string buffer(std::max<std::size_t>(max_bytes, 1), '\0');
        const ssize_t got = libssh2_channel_read(channel, buffer.data(), buffer.size());
        if (got == LIBSSH2_ERROR_EAGAIN) return std::string();
        if (got < 0) return std::unexpected(SshError::io_text(libssh2_error_text(raw)));
        buffer.resize(static_cast<std::size_t>(got));
        return buffer;
      });
}

bool remote_pty_ended(const RemotePty& pty) {
  auto ended = with_pty_channel(pty, [](LIBSSH2_SESSION*, LIBSSH2_CHANNEL* channel) {
    return SshResult<bool>(libssh2_channel_eof(channel) != 0);
  });
  return !ended || *ended;
}

void wait_for_remote_pty_input(const RemotePty& pty, std::chrono::milliseconds wait) {
  pollfd fd{};
  fd.fd = pty.channel().session.shared().transport_fd();
  fd.events = POLLIN;
  (void)::poll(&fd, 1, static_cast<int>(wait.count()));
}

}  // namespace zelk::ssh
