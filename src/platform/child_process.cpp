#include "platform/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "runtime/cancellation.h"

extern char** environ;

namespace zelk::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 8192;
// Without a process descriptor to wait on, the exit is polled this often.
constexpr int kExitPollMs = 20;

std::string os_error(int error) {
  return std::strerror(error);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  // Close-on-exec, so a child started by another thread never inherits our ends and keeps
  // this run's streams open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The environment of the child: the host's own with the changes applied.
std::vector<std::string> child_environment(const ChildSpec& spec) {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  for (const auto& [name, value] : spec.env) {
    std::erase_if(entries, [&](const std::string& entry) {
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
             entry[name.size()] == '=';
    });
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnActions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

struct Started {
  pid_t pid = -1;
  Fd out;
  Fd err;
};

std::expected<Started, int> spawn(const ChildSpec& spec) {
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());

  SpawnActions sa;
  int rc = 0;
  if (spec.cwd) rc = posix_spawn_file_actions_addchdir_np(&sa.actions, spec.cwd->c_str());
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&sa.actions, out->write.get(), 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&sa.actions, err->write.get(), 2);
  // Descriptors opened by other parts of the host without close-on-exec stay ours.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3);
  if (rc != 0) return std::unexpected(rc);

  // Own process group, so a time-out reaches everything the child started; default signal
  // handling and an empty mask, whatever the host set for itself (an ignored SIGPIPE would
  // otherwise leak into pipelines).
  sigset_t empty;
  sigset_t all;
  sigemptyset(&empty);
  sigfillset(&all);
  posix_spawnattr_setflags(&sa.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&sa.attr, 0);
  posix_spawnattr_setsigmask(&sa.attr, &empty);
  posix_spawnattr_setsigdefault(&sa.attr, &all);

  std::vector<std::string> argv_texts;
  argv_texts.reserve(spec.args.size() + 1);
  argv_texts.push_back(spec.program);
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  auto argv = pointers(argv_texts);
  auto env_texts = child_environment(spec);
  auto envp = pointers(env_texts);

  pid_t pid = -1;
  // glibc reports a failed exec here (the child is started with CLONE_VFORK), so a missing
  // program is an error and never an exit status of 127.
  rc = posix_spawnp(&pid, spec.program.c_str(), &sa.actions, &sa.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(rc);

  Started started;
  started.pid = pid;
  started.out = std::move(out->read);
  started.err = std::move(err->read);
  return started;
}

// Wakes the drain loop when the caller's token fires. The token may outlive the run and
// holds its callbacks forever, so the callback keeps only a weak reference.
struct CancelWake {
  Fd fd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

void append_capped(std::string& buffer, std::uint64_t limit, const char* data, std::size_t n) {
  if (buffer.size() >= limit) return;
  auto room = static_cast<std::size_t>(std::min<std::uint64_t>(limit - buffer.size(), n));
  buffer.append(data, room);
}

// Reads what is available; false once the stream ended or failed.
bool drain_once(int fd, std::string& buffer, std::uint64_t limit) {
  char chunk[kReadChunk];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      append_capped(buffer, limit, chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of stream, or a read error: what was kept stays
  }
}

bool exited_without_reaping(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie, so its id stays reserved for the group kill.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;
  }
  return info.si_pid == pid;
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

Drained drain(Started& child, const CaptureLimits& limits, Clock::time_point deadline,
              const runtime::CancellationToken* cancel, ChildRun& run) {
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
  std::shared_ptr<CancelWake> wake;
  if (cancel) {
    wake = std::make_shared<CancelWake>();
    cancel->on_cancel([weak = std::weak_ptr<CancelWake>(wake)] {
      if (auto w = weak.lock()) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(w->fd.get(), &one, sizeof one);
      }
    });
  }
  ::fcntl(child.out.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(child.err.get(), F_SETFL, O_NONBLOCK);

  Drained state;
  for (;;) {
    if (cancel && cancel->cancelled()) {
      state.end = ChildEnd::Cancelled;
      return state;
    }
    if (!state.exited && !pidfd.open()) state.exited = exited_without_reaping(child.pid);
    if (state.exited && !child.out.open() && !child.err.open()) return state;
    if (Clock::now() >= deadline) {
      state.end = ChildEnd::Deadline;
      return state;
    }

    pollfd fds[4];
    int count = 0;
    int out_at = -1, err_at = -1, pid_at = -1;
    if (child.out.open()) fds[out_at = count++] = {child.out.get(), POLLIN, 0};
    if (child.err.open()) fds[err_at = count++] = {child.err.get(), POLLIN, 0};
    if (!state.exited && pidfd.open()) fds[pid_at = count++] = {pidfd.get(), POLLIN, 0};
    if (wake && wake->fd.open()) fds[count++] = {wake->fd.get(), POLLIN, 0};

    int timeout = poll_timeout_ms(deadline, !state.exited && !pidfd.open());
    int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
    if (ready < 0 && errno != EINTR) {
      // Only a lack of kernel memory fails poll on valid descriptors: stop waiting and kill.
      state.end = ChildEnd::Deadline;
      return state;
    }
    if (ready <= 0) continue;
    if (out_at >= 0 && fds[out_at].revents != 0 &&
        !drain_once(child.out.get(), run.out, limits.stdout_limit)) {
      child.out.reset();
    }
    if (err_at >= 0 && fds[err_at].revents != 0 &&
        !drain_once(child.err.get(), run.err, limits.stderr_limit)) {
      child.err.reset();
    }
    if (pid_at >= 0 && fds[pid_at].revents != 0) state.exited = true;
  }
}

std::expected<int, int> reap(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

}  // namespace

std::expected<ChildRun, ChildError> run_child(const ChildSpec& spec, const CaptureLimits& limits,
                                              Clock::time_point deadline,
                                              const runtime::CancellationToken* cancel) {
  auto started = spawn(spec);
  if (!started)
    return std::unexpected(ChildError{ChildError::Stage::Spawn, os_error(started.error())});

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
    return std::unexpected(ChildError{ChildError::Stage::Wait, os_error(status.error())});
  if (WIFEXITED(*status)) run.exit_code = WEXITSTATUS(*status);
  if (WIFSIGNALED(*status)) run.term_signal = WTERMSIG(*status);
  return run;
}

}  // namespace zelk::platform
