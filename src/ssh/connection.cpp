/*
 * Opens an authenticated libssh2 session over a TCP socket or a proxy command, and offers
 * keepalive, state checks and shutdown for it. A connect runs in a fixed order: read the private
 * key, open the transport, shake hands, check the host key, then log in. The session, its
 * transport and its configuration live in one shared object, so an early return frees what was
 * opened so far. Once connected, the session is left non-blocking, and calls into libssh2 are made
 * under the shared lock.
 */
#include "ssh/connection.h"

#include <fmt/core.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <variant>

#include "ssh/host_keys.h"
#include "ssh/paths.h"
#include "ssh/session_state.h"

namespace zelk::ssh {
namespace {

void init_libssh2_once() {
  // libssh2_init is not thread-safe; concurrent connects must not race into it.
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

SshResult<void> set_socket_timeouts(int fd, std::optional<std::chrono::milliseconds> timeout) {
  // All zero means no limit to the kernel, which is what an absent time-out asks for. 1500 ms
  // becomes 1 second and 500000 microseconds.
  timeval tv{};
  if (timeout) {
    // A zero duration would mean "no time-out" to the kernel; it is refused instead.
    if (timeout->count() <= 0) return std::unexpected(SshError::io(EINVAL));
    tv.tv_sec = static_cast<time_t>(timeout->count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout->count() % 1000) * 1000);
  }
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    return std::unexpected(SshError::io(errno));
  }
  return {};
}

// Each resolved address in turn; the error of the last attempt when none connects.
SshResult<platform::UniqueFd> connect_tcp(const SshConnectConfig& config) {
  // The address family stays unspecified, so both IPv4 and IPv6 addresses are tried.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(config.port);
  if (int rc = ::getaddrinfo(config.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    // Only for EAI_SYSTEM is the cause in errno; other codes have their own text from
    // gai_strerror.
    if (rc == EAI_SYSTEM) return std::unexpected(SshError::io(errno));
    return std::unexpected(SshError::io_text(::gai_strerror(rc)));
  }
  // Frees the address list on each return below.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  // Reported only if the list holds no address; otherwise each failed attempt overwrites it.
  int last_error = EHOSTUNREACH;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    platform::UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd.open()) {
      last_error = errno;
      continue;
    }
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) {
      // A failure here ends the connect instead of moving on to the next address, since the
      // address itself did answer.
      if (auto set = set_socket_timeouts(fd.get(), config.timeout); !set) {
        return std::unexpected(set.error());
      }
      return fd;
    }
    last_error = errno;
  }
  return std::unexpected(SshError::io(last_error));
}

SshResult<void> authenticate_agent(LIBSSH2_SESSION* session, const std::string& username) {
  struct AgentDeleter {
    void operator()(LIBSSH2_AGENT* agent) const {
      // The agent connection has to end before the handle it belongs to is freed.
      libssh2_agent_disconnect(agent);
      libssh2_agent_free(agent);
    }
  };
  std::unique_ptr<LIBSSH2_AGENT, AgentDeleter> agent(libssh2_agent_init(session));
  if (!agent) return std::unexpected(SshError::auth(libssh2_error_text(session)));
  if (libssh2_agent_connect(agent.get()) != 0 || libssh2_agent_list_identities(agent.get()) != 0) {
    return std::unexpected(SshError::auth(libssh2_error_text(session)));
  }
  libssh2_agent_publickey* identity = nullptr;
  int rc = libssh2_agent_get_identity(agent.get(), &identity, nullptr);
  // 1 is libssh2's end of the list, here an agent without keys, and leaves no error text in the
  // session; hence the fixed message.
  if (rc == 1) return std::unexpected(SshError::auth("no identities found in the ssh agent"));
  if (rc != 0) return std::unexpected(SshError::auth(libssh2_error_text(session)));
  // Only the first identity: the others are never offered.
  if (libssh2_agent_userauth(agent.get(), username.c_str(), identity) != 0) {
    return std::unexpected(SshError::auth(libssh2_error_text(session)));
  }
  return {};
}

// The private key's bytes, wiped when they go.
class PrivateKeyText {
 public:
  explicit PrivateKeyText(std::string bytes) : bytes_(std::move(bytes)) {}
  // Declaring the move constructor removes the copy constructor, so the key can be handed on but
  // not duplicated.
  PrivateKeyText(PrivateKeyText&&) = default;
  ~PrivateKeyText() { std::fill(bytes_.begin(), bytes_.end(), '\0'); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Read before anything is connected: a FIFO, a device or a huge file is refused at once and
// costs the server no connection.
SshResult<std::optional<PrivateKeyText>> read_private_key(const SshConnectConfig& config) {
  // An empty optional is success: the other login methods need no key file.
  const auto* key = std::get_if<KeyAuth>(&config.auth);
  if (!key) return std::optional<PrivateKeyText>();
  auto bytes = read_ssh_file(key->key_path);
  if (!bytes) {
    return std::unexpected(
        SshError::auth(fmt::format("private key {}: {}", key->key_path, bytes.error())));
  }
  return std::optional<PrivateKeyText>(PrivateKeyText(std::move(*bytes)));
}

SshResult<void> authenticate(LIBSSH2_SESSION* session, const SshConnectConfig& config,
                             const std::optional<PrivateKeyText>& private_key) {
  const std::string& user = config.username;
  const auto user_len = static_cast<unsigned int>(user.size());
  int rc = 0;
  // The key branch needs the bytes read earlier. connect_ssh_session fails before this point when
  // a key cannot be read, so the agent branch is reached from there only for agent logins.
  if (const auto* password = std::get_if<PasswordAuth>(&config.auth)) {
    rc =
        libssh2_userauth_password_ex(session, user.c_str(), user_len, password->password.c_str(),
                                     static_cast<unsigned int>(password->password.size()), nullptr);
  } else if (const auto* key = std::get_if<KeyAuth>(&config.auth); key && private_key) {
    const std::string& bytes = private_key->bytes();
    // No public key is passed, so libssh2 has to derive it from the private one. A null passphrase
    // stands for a key without one.
    rc = libssh2_userauth_publickey_frommemory(
        session, user.c_str(), user_len, nullptr, 0, bytes.data(), bytes.size(),
        key->passphrase ? key->passphrase->c_str() : nullptr);
  } else {
    return authenticate_agent(session, user);
  }
  if (rc != 0) return std::unexpected(SshError::auth(libssh2_error_text(session)));
  return {};
}

}  // namespace

// The body runs before the members are destroyed, so the socket or proxy is still open while
// libssh2 frees the session. The pointer is null when creating the session failed.
SshSession::Shared::~Shared() {
  if (session) libssh2_session_free(session);
}

std::string libssh2_error_text(LIBSSH2_SESSION* session) {
  char* message = nullptr;
  int length = 0;
  // The final 0 asks for a pointer into the session's own memory: it must not be freed here, and
  // the next libssh2 call may change it. Formatting copies the text at once.
  const int code = libssh2_session_last_error(session, &message, &length, 0);
  return fmt::format("[Session({})] {}", code,
                     message ? std::string_view(message, static_cast<std::size_t>(length)) : "");
}

const SshConnectConfig& SshSession::config() const {
  return *shared_->config;
}

std::optional<int> SshSession::proxy_pid() const {
  if (!shared_->proxy) return std::nullopt;
  return shared_->proxy->pid();
}

SshResult<SshSession> connect_ssh_session(SshConnectConfig config) {
  init_libssh2_once();
  auto shared = std::make_shared<SshSession::Shared>();
  shared->session = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
  if (!shared->session) {
    return std::unexpected(SshError::ssh("[Session(-6)] unable to create a libssh2 session"));
  }
  LIBSSH2_SESSION* session = shared->session;
  // Blocking mode lets each step below return its final result instead of LIBSSH2_ERROR_EAGAIN;
  // the libssh2 time-out applies only in this mode.
  libssh2_session_set_blocking(session, 1);

  auto private_key = read_private_key(config);
  if (!private_key) return std::unexpected(private_key.error());

  int fd = -1;
  if (config.proxy_command) {
    auto proxy = ProxyCommandStream::spawn(*config.proxy_command);
    if (!proxy) return std::unexpected(proxy.error());
    // The stream moves into the shared object before its descriptor is taken, so the transport
    // lives as long as the session that uses it.
    shared->proxy.emplace(std::move(*proxy));
    fd = shared->proxy->socket();
  } else {
    auto socket = connect_tcp(config);
    if (!socket) return std::unexpected(socket.error());
    shared->socket = std::move(*socket);
    fd = shared->socket.get();
  }

  // A server or proxy that never answers must not hold the request for ever: the configured
  // time-out bounds each wait of the handshake and the authentication too.
  if (config.timeout)
    libssh2_session_set_timeout(session, static_cast<long>(config.timeout->count()));

  if (libssh2_session_handshake(session, fd) != 0) {
    return std::unexpected(SshError::connection(
        fmt::format("handshake with {} failed: {}", config.host, libssh2_error_text(session))));
  }
  // Must come before authentication, so that no password or signature goes to a server whose host
  // key was refused.
  if (auto checked = check_host_key(session, config); !checked) {
    return std::unexpected(checked.error());
  }
  if (auto authed = authenticate(session, config, *private_key); !authed) {
    return std::unexpected(authed.error());
  }
  // Asked separately, because a login call that returned 0 is not taken as proof that the server
  // let the user in.
  if (libssh2_userauth_authenticated(session) == 0) {
    return std::unexpected(SshError::auth(
        fmt::format("authentication rejected for {}@{}", config.username, config.host)));
  }

  // Keepalives ask the server for a reply and are due every 30 seconds. libssh2 does not send them
  // by itself; send_ssh_keepalive has to be called.
  libssh2_keepalive_config(session, 1, 30);
  // From here on a blocking call waits up to 120 seconds, in place of the configured time-out that
  // bounded the connect.
  libssh2_session_set_timeout(session, 120000);
  libssh2_session_set_blocking(session, 0);
  // A fingerprint accepted once is in known_hosts now; a reconnect checks against that.
  config.trust_host_key.reset();
  // Stored only now, after the last change, and const from here on. The errors above still read
  // the local `config`, which this line moves away.
  shared->config = std::make_shared<const SshConnectConfig>(std::move(config));
  return SshSession(std::move(shared));
}

SshResult<std::uint32_t> send_ssh_keepalive(const SshSession& session) {
  auto& shared = session.shared();
  std::lock_guard lock(shared.lock);
  if (ssh_transport_closed(session)) {
    return std::unexpected(SshError::connection("keepalive failed: the connection was closed"));
  }
  // Declared after the lock guard, so it is destroyed first and the session's mode is still under
  // the lock at that point.
  BlockingSpan blocking(shared.session);
  int seconds = 0;
  if (libssh2_keepalive_send(shared.session, &seconds) != 0) {
    return std::unexpected(
        SshError::connection("keepalive failed: " + libssh2_error_text(shared.session)));
  }
  // libssh2 sets this to the seconds until the next keepalive is due, so the caller can plan its
  // next call.
  return static_cast<std::uint32_t>(seconds);
}

// Asks the kernel without waiting and without touching libssh2, so it needs no session lock. Data
// waiting to be read does not count as closed, and a failed poll is answered as still open.
bool ssh_transport_closed(const SshSession& session) {
  pollfd fd{};
  fd.fd = session.shared().transport_fd();
  // POLLRDHUP is reported only on request, while POLLHUP, POLLERR and POLLNVAL come unasked.
  fd.events = POLLIN | POLLRDHUP;
  if (::poll(&fd, 1, 0) < 0) return false;
  return (fd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Takes no session lock, so it can end a wait during which another thread holds that lock.
void close_ssh_transport(const SshSession& session) {
  // Only shut down, never closed here: the descriptor stays the session's until it is freed,
  // so no other file can take its number while libssh2 still uses it.
  (void)::shutdown(session.shared().transport_fd(), SHUT_RDWR);
}

bool is_ssh_session_authenticated(const SshSession& session) {
  auto& shared = session.shared();
  // libssh2 allows only one thread at a time in a session, so even this plain query takes the lock
  // and may wait for a running operation.
  std::lock_guard lock(shared.lock);
  return libssh2_userauth_authenticated(shared.session) != 0;
}

}  // namespace zelk::ssh
