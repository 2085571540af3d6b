#include "platform/stream_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "platform/child_exit.h"
#include "platform/waker.h"
#include "runtime/cancellation.h"

namespace zelk::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events`, `deadline` passes or `cancel` fires.
std::expected<void, StreamIoFailure> wait_ready(int fd, short events, Clock::time_point deadline,
                                                const runtime::CancellationToken* cancel) {
  using Kind = StreamIoFailure::Kind;
  std::shared_ptr<Waker> wake;
  runtime::CancelRegistration wake_on_cancel;
  if (cancel) {
    wake = std::make_shared<Waker>();
    wake_on_cancel = cancel->on_cancel([weak = std::weak_ptr<Waker>(wake)] {
      if (auto w = weak.lock()) w->wake();
    });
  }
  for (;;) {
    if (cancel && cancel->cancelled()) return std::unexpected(StreamIoFailure{Kind::Cancelled});
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(StreamIoFailure{Kind::Deadline});
    pollfd fds[2] = {{fd, events, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    if (wake && wake->fd() >= 0) fds[count++] = {wake->fd(), POLLIN, 0};
    const int timeout = static_cast<int>(std::min<long long>(left.count(), 60'000));
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) return std::unexpected(StreamIoFailure{Kind::Error, errno});
    // An error or hang-up on the socket is reported by the read or write that follows.
    if (ready > 0 && fds[0].revents != 0) return {};
  }
}

}  // namespace

std::expected<StreamChild, int> StreamChild::start(const StreamChildSpec& spec) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return std::unexpected(errno);
  }
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);

  SpawnOptions options;
  options.io = ChildIo::Stream;
  options.program = spec.program;
  options.search_path = true;
  options.argv.reserve(spec.args.size() + 1);
  options.argv.push_back(spec.program);
  options.argv.insert(options.argv.end(), spec.args.begin(), spec.args.end());
  options.env = child_environment(spec.env);
  options.cwd = spec.cwd;
  options.stream_fd = theirs.get();
  auto child = spawn_child(options);
  if (!child) return std::unexpected(child.error().error);
  // Only the program holds its end now, so its exit reaches us as end of stream.
  theirs.reset();
  // Non-blocking, so no read or write outlasts its deadline.
  ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);
  return StreamChild(std::move(ours), child->pid);
}

std::expected<void, StreamIoFailure> StreamChild::write_all(
    std::string_view bytes, Clock::time_point deadline, const runtime::CancellationToken* cancel) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto ready = wait_ready(socket_.get(), POLLOUT, deadline, cancel); !ready) {
        return std::unexpected(ready.error());
      }
      continue;
    }
    return std::unexpected(StreamIoFailure{StreamIoFailure::Kind::Error, n < 0 ? errno : EPIPE});
  }
  return {};
}

std::expected<std::size_t, StreamIoFailure> StreamChild::read_some(
    char* into, std::size_t capacity, Clock::time_point deadline,
    const runtime::CancellationToken* cancel) {
  using Kind = StreamIoFailure::Kind;
  for (;;) {
    // Checked before every read too: a peer that never stops sending never lets us wait.
    if (cancel && cancel->cancelled()) return std::unexpected(StreamIoFailure{Kind::Cancelled});
    if (Clock::now() >= deadline) return std::unexpected(StreamIoFailure{Kind::Deadline});
    const ssize_t n = ::read(socket_.get(), into, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return std::unexpected(StreamIoFailure{Kind::Error, errno});
    }
    if (auto ready = wait_ready(socket_.get(), POLLIN, deadline, cancel); !ready) {
      return std::unexpected(ready.error());
    }
  }
}

StreamChild::StreamChild(StreamChild&& other) noexcept
    : socket_(std::move(other.socket_)), pid_(std::exchange(other.pid_, -1)) {}

StreamChild& StreamChild::operator=(StreamChild&& other) noexcept {
  if (this != &other) {
    stop();
    socket_ = std::move(other.socket_);
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

void StreamChild::stop() {
  socket_.reset();
  if (pid_ <= 0) return;
  // The whole group: a wrapper script may have started the real program as its own child.
  const int pid = std::exchange(pid_, -1);
  ::kill(-pid, SIGKILL);
  // The program itself too, should it have left its group: the wait below must end.
  ::kill(pid, SIGKILL);
  (void)reap(pid);
}

}  // namespace zelk::platform
