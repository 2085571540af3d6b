#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/child_exit.h"
#include "platform/os_error.h"
#include "platform/pidfd.h"
#include "platform/spawn.h"
#include "platform/waker.h"
#include "runtime/cancellation.h"

namespace zelk::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 8192;
// Without a process descriptor to wait on, the exit is polled this often.
constexpr int kExitPollMs = 20;

std::expected<SpawnedChild, SpawnFailure> spawn(const ChildSpec& spec) {
  std::optional<std::string> cwd;
  if (spec.cwd) cwd = spec.cwd->string();
  return spawn_child(program_options(ChildIo::Pipes, spec.program, spec.args, spec.env, cwd));
}

// Keeps what fits under `limit`; true when some of `data` had to be dropped.
bool append_capped(std::string& buffer, std::uint64_t limit, const char* data, std::size_t n) {
  if (buffer.size() >= limit) return n > 0;
  auto room = static_cast<std::size_t>(std::min<std::uint64_t>(limit - buffer.size(), n));
  buffer.append(data, room);
  return room < n;
}

// Reads what is available; false once the stream ended or failed. `dropped` is set when
// bytes past the limit were read.
bool drain_once(int fd, std::string& buffer, std::uint64_t limit, bool& dropped) {
  char chunk[kReadChunk];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      if (append_capped(buffer, limit, chunk, static_cast<std::size_t>(n))) dropped = true;
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of stream, or a read error: what was kept stays
  }
}

bool exited_without_reaping(pid_t pid) {
  auto status = peek_exit(pid);
  return status ? status->has_value() : status.error() == ECHILD;
}

int poll_timeout_ms(Clock::time_point deadline, bool polling_exit) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left < 0) left = 0;
  if (left > 60'000) left = 60'000;
  if (polling_exit && left > kExitPollMs) left = kExitPollMs;
  return static_cast<int>(left);
}

struct Drained {
  ChildEnd end = ChildEnd::Finished;
  bool exited = false;
};

Drained drain(SpawnedChild& child, const CaptureLimits& limits, Clock::time_point deadline,
              const runtime::CancellationToken* cancel, ChildRun& run) {
  UniqueFd pidfd = open_pidfd(child.pid);
  // Wakes the loop when the caller's token fires. The token may outlive the run: the
  // registration ends with it.
  const CancelWaker wake(cancel);
  ::fcntl(child.out.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(child.err.get(), F_SETFL, O_NONBLOCK);

  Drained state;
  bool looked_last = false;
  std::uint64_t out_limit = limits.stdout_limit;
  bool err_dropped = false;
  for (;;) {
    if (cancel && cancel->cancelled()) {
      state.end = ChildEnd::Cancelled;
      return state;
    }
    if (!state.exited && !pidfd.open()) state.exited = exited_without_reaping(child.pid);
    if (state.exited && !child.out.open() && !child.err.open()) return state;
    // Past the deadline, one last look without waiting: an exit or output that came before
    // it counts even when this thread was held up and never saw it.
    const bool past_deadline = Clock::now() >= deadline;
    if (past_deadline && looked_last) {
      state.end = ChildEnd::Deadline;
      return state;
    }
    looked_last = past_deadline;

    pollfd fds[4];
    int count = 0;
    int out_at = -1, err_at = -1, pid_at = -1;
    if (child.out.open()) fds[out_at = count++] = {child.out.get(), POLLIN, 0};
    if (child.err.open()) fds[err_at = count++] = {child.err.get(), POLLIN, 0};
    if (!state.exited && pidfd.open()) fds[pid_at = count++] = {pidfd.get(), POLLIN, 0};
    if (wake.fd() >= 0) fds[count++] = {wake.fd(), POLLIN, 0};

    int timeout = past_deadline ? 0 : poll_timeout_ms(deadline, !state.exited && !pidfd.open());
    int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
    if (ready < 0 && errno != EINTR) {
      // Only a lack of kernel memory fails poll on valid descriptors: stop waiting and kill.
      state.end = ChildEnd::Deadline;
      return state;
    }
    if (ready <= 0) continue;
    if (out_at >= 0 && fds[out_at].revents != 0) {
      const std::size_t kept = run.out.size();
      if (!drain_once(child.out.get(), run.out, out_limit, run.out_dropped)) child.out.reset();
      if (limits.stdout_enough && run.out.size() > kept && limits.stdout_enough(run.out)) {
        out_limit = run.out.size();
      }
    }
    if (err_at >= 0 && fds[err_at].revents != 0 &&
        !drain_once(child.err.get(), run.err, limits.stderr_limit, err_dropped)) {
      child.err.reset();
    }
    if (pid_at >= 0 && fds[pid_at].revents != 0) state.exited = true;
  }
}

}  // namespace

std::expected<ChildRun, ChildError> run_child(const ChildSpec& spec, const CaptureLimits& limits,
                                              Clock::time_point deadline,
                                              const runtime::CancellationToken* cancel) {
  auto started = spawn(spec);
  if (!started) {
    const SpawnFailure& failure = started.error();
    std::string message = os_error_text(failure.error);
    if (!failure.folder.empty()) message = "working folder " + failure.folder + ": " + message;
    return std::unexpected(ChildError{ChildError::Stage::Spawn, std::move(message)});
  }

  if (spec.on_started) spec.on_started(started->pid);

  ChildRun run;
  Drained drained = drain(*started, limits, deadline, cancel, run);
  run.end = drained.end;
  run.exited = drained.exited;
  if (drained.end != ChildEnd::Finished) {
    // The leader is at worst a zombie here, so its id still names this group.
    ::kill(-started->pid, SIGKILL);
  }
  started->out.reset();
  started->err.reset();

  auto status = reap(started->pid);
  if (!status)
    return std::unexpected(ChildError{ChildError::Stage::Wait, os_error_text(status.error())});
  if (WIFEXITED(*status)) run.exit_code = WEXITSTATUS(*status);
  if (WIFSIGNALED(*status)) run.term_signal = WTERMSIG(*status);
  return run;
}

}  // namespace zelk::platform
