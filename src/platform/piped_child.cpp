/*
 * Starts a program on three pipes and exchanges bytes with it under a deadline and an optional
 * cancellation. write_all and read_some try the system call first; when the pipe is full or empty
 * they go through wait_ready, which polls and drains standard error, and then try again. stop ends
 * the child, and the destructor and move assignment both go through it.
 */
#include "platform/piped_child.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "platform/child_exit.h"
#include "platform/spawn.h"
#include "platform/waker.h"
#include "runtime/cancellation.h"

namespace zelk::platform {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = PipeIoFailure::Kind;

void set_non_blocking(const UniqueFd& fd) {
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

}  // namespace

std::expected<PipedChild, int> PipedChild::start(const PipedChildSpec& spec) {
  auto child = spawn_child(
      program_options(ChildIo::PipesWithInput, spec.program, spec.args, spec.env, spec.cwd));
  if (!child) return std::unexpected(child.error().error);
  // Non-blocking, so no read or write outlasts its deadline.
  set_non_blocking(child->in);
  set_non_blocking(child->out);
  set_non_blocking(child->err);
  return PipedChild(std::move(child->in), std::move(child->out), std::move(child->err), child->pid);
}

// The source is left with pid -1, so its destructor does not kill the child that has moved here.
PipedChild::PipedChild(PipedChild&& other) noexcept
    : in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      pid_(std::exchange(other.pid_, -1)) {}

PipedChild& PipedChild::operator=(PipedChild&& other) noexcept {
  if (this != &other) {
    // The child held so far must be ended before its pid is overwritten, or nothing would reap it.
    // The self-check keeps this from killing the very child being kept.
    stop();
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

void PipedChild::stop() {
  in_.reset();
  out_.reset();
  err_.reset();
  if (pid_ <= 0) return;
  // The pid is cleared as it is handed over, so a second stop does nothing and cannot hit a reused
  // pid.
  kill_and_reap(std::exchange(pid_, -1));
}

void PipedChild::drop_error_output() {
  char sink[8192];
  for (;;) {
    const ssize_t n = ::read(err_.get(), sink, sizeof sink);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    // At its end the pipe is closed, because poll would report it ready each time and wait_ready
    // would spin. An empty pipe stays open for later output.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) err_.reset();
    return;
  }
}

std::expected<void, PipeIoFailure> PipedChild::wait_ready(
    int fd, short events, Clock::time_point deadline, const runtime::CancellationToken* cancel) {
  const CancelWaker wake(cancel);
  for (;;) {
    if (cancel && cancel->cancelled()) return std::unexpected(PipeIoFailure{Kind::Cancelled});
    // Rounded up, so 0.4 ms left waits 1 ms instead of counting as passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(PipeIoFailure{Kind::Deadline});
    pollfd fds[3];
    nfds_t count = 0;
    // The awaited descriptor stays at index 0, where the check after the poll looks; the other two
    // are added only if open.
    fds[count++] = {fd, events, 0};
    int err_at = -1;
    if (err_.open()) {
      err_at = static_cast<int>(count);
      fds[count++] = {err_.get(), POLLIN, 0};
    }
    if (wake.fd() >= 0) fds[count++] = {wake.fd(), POLLIN, 0};
    // One poll lasts at most a minute, which also keeps the value within an int: with 90,000 ms
    // left it waits 60,000, then works out the rest.
    const int timeout = static_cast<int>(std::min<long long>(left.count(), 60'000));
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) return std::unexpected(PipeIoFailure{Kind::Error, errno});
    // After a time-out or a signal the loop checks cancellation and deadline again.
    if (ready <= 0) continue;
    if (err_at >= 0 && fds[err_at].revents != 0) drop_error_output();
    // An error or hang-up is reported by the read or write that follows.
    if (fds[0].revents != 0) return {};
  }
}

// The deadline and the cancellation are looked at only when the pipe is full. On failure part of
// the bytes may already have been written.
std::expected<void, PipeIoFailure> PipedChild::write_all(std::string_view bytes,
                                                         Clock::time_point deadline,
                                                         const runtime::CancellationToken* cancel) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(in_.get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto ready = wait_ready(in_.get(), POLLOUT, deadline, cancel); !ready) {
        return std::unexpected(ready.error());
      }
      continue;
    }
    return std::unexpected(PipeIoFailure{Kind::Error, n < 0 ? errno : EPIPE});
  }
  return {};
}

// Capacity must be above zero, since a count of 0 tells the caller that the output has ended.
std::expected<std::size_t, PipeIoFailure> PipedChild::read_some(
    char* into, std::size_t capacity, Clock::time_point deadline,
    const runtime::CancellationToken* cancel) {
  for (;;) {
    // Checked before every read too: a program that never stops writing never lets us wait.
    if (cancel && cancel->cancelled()) return std::unexpected(PipeIoFailure{Kind::Cancelled});
    if (Clock::now() >= deadline) return std::unexpected(PipeIoFailure{Kind::Deadline});
    // Also drained here, as a read that finds data at once never reaches wait_ready.
    if (err_.open()) drop_error_output();
    const ssize_t n = ::read(out_.get(), into, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return std::unexpected(PipeIoFailure{Kind::Error, errno});
    }
    if (auto ready = wait_ready(out_.get(), POLLIN, deadline, cancel); !ready) {
      return std::unexpected(ready.error());
    }
  }
}

}  // namespace zelk::platform
