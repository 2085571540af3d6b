#include "platform/pty.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

#include "platform/adopted_children.h"
#include "platform/child_exit.h"
#include "platform/executables.h"
#include "platform/os_error.h"
#include "platform/pidfd.h"
#include "platform/process_sessions.h"
#include "platform/spawn.h"

namespace zelk::platform {
namespace {

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

// The PATH a bare program is looked for on: the one the shell will get.
std::string search_path(const std::vector<EnvChange>& env) {
  constexpr const char* kDefault = "/usr/local/bin:/usr/bin:/bin";
  for (auto it = env.rbegin(); it != env.rend(); ++it)
    if (it->first == "PATH") return it->second.value_or(kDefault);
  if (const char* p = std::getenv("PATH")) return p;
  return kDefault;
}

std::expected<std::string, PtySpawnError> resolve_program(const PtySpawnOptions& options) {
  const std::string& program = options.program;
  if (program.empty())
    return std::unexpected(
        PtySpawnError{PtySpawnError::Kind::Exec, os_error_text_with_code(ENOENT)});
  if (program.find('/') != std::string::npos) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(program, ec);
    return ec ? program : abs.string();
  }
  if (auto found = find_executable_in_path(program, search_path(options.env))) return *found;
  return std::unexpected(PtySpawnError{PtySpawnError::Kind::Exec, os_error_text_with_code(ENOENT)});
}

// Names the terminal in the environment of everything started from it, so what leaves its
// session (setsid) is still known as its own once the host adopts it.
constexpr std::string_view kTagName = "ZELK_TERMINAL_TAG";

// A fresh tag of this host ("NAME=<pid>-<n>").
std::string next_terminal_tag() {
  static std::atomic<std::uint64_t> counter{0};
  return terminal_tag_prefix(::getpid()) + std::to_string(++counter);
}

// A terminal needs TERM; a host started by a desktop front end often has none, so one is
// supplied when absent. The tag replaces one inherited from a terminal the host runs in.
std::vector<std::string> terminal_environment(const std::vector<EnvChange>& changes,
                                              const std::string& marker) {
  std::vector<std::string> out = child_environment(changes);
  bool has_term = false;
  std::erase_if(out, [](const std::string& e) {
    return e.size() > kTagName.size() && e.starts_with(kTagName) && e[kTagName.size()] == '=';
  });
  for (const auto& e : out) has_term = has_term || e.starts_with("TERM=");
  if (!has_term) out.emplace_back("TERM=xterm-256color");
  out.push_back(marker);
  return out;
}

// Kills what is alive of the terminal with session `session`, whose leader has ended
// when `leader_ended`; whether anything was, or may have been. Sets `adopted_seen` when the
// host had adopted anything.
bool kill_what_is_left(int session, const std::string& marker, bool leader_ended,
                       bool& adopted_seen) {
  TerminalProcesses left;
  const auto kill_left = [&] {
    for (int pid : left.alive) ::kill(pid, SIGKILL);
  };
  // A subreaper keeps all of it in its own tree: the shell's and what the host adopted,
  // which stays unreaped (its ids unused) until the kill is sent.
  const bool from_tree = with_adopted_children([&](const AdoptedList& adopted) {
    const AdoptedList noted = [&] {
      auto listed = adopted();
      adopted_seen = adopted_seen || !listed.empty();
      return listed;
    };
    left = processes_of_terminal_among(session, marker, noted, leader_ended);
    kill_left();
  });
  if (!from_tree) {
    // Elsewhere an orphan of the terminal goes to init; only /proc at large still finds it.
    left.alive = live_processes_of_terminal(session, marker);
    kill_left();
  }
  return !left.alive.empty() || left.undecided;
}

}  // namespace

std::string terminal_tag_prefix(int host_pid) {
  return std::string(kTagName) + "=" + std::to_string(host_pid) + "-";
}

EnvChange next_terminal_tag_change() {
  const std::string tag = next_terminal_tag();
  const auto equals = tag.find('=');
  return {tag.substr(0, equals), tag.substr(equals + 1)};
}

std::expected<Pty, PtySpawnError> Pty::spawn(const PtySpawnOptions& options) {
  auto program = resolve_program(options);
  if (!program) return std::unexpected(program.error());

  SpawnOptions spawn;
  spawn.io = ChildIo::Terminal;
  spawn.program = *program;
  spawn.argv.push_back(options.program);
  spawn.argv.insert(spawn.argv.end(), options.args.begin(), options.args.end());
  std::string marker = next_terminal_tag();
  spawn.env = terminal_environment(options.env, marker);
  spawn.cwd = options.cwd;
  spawn.cols = options.cols;
  spawn.rows = options.rows;
  auto child = spawn_child(spawn);
  if (!child) {
    const SpawnFailure& failure = child.error();
    if (failure.step)
      return std::unexpected(
          PtySpawnError{PtySpawnError::Kind::Terminal,
                        std::string(failure.step) + ": " + os_error_text_with_code(failure.error)});
    return std::unexpected(
        PtySpawnError{PtySpawnError::Kind::Exec, os_error_text_with_code(failure.error)});
  }

  Pty pty;
  pty.master_ = std::move(child->terminal);
  pty.pid_ = child->pid;
  pty.pidfd_ = open_pidfd(child->pid);
  pty.marker_ = std::move(marker);
  return pty;
}

Pty::Pty(Pty&& other) noexcept
    : master_(std::move(other.master_)),
      pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      marker_(std::move(other.marker_)),
      reaped_(other.reaped_),
      exit_code_(other.exit_code_) {}

Pty& Pty::operator=(Pty&& other) noexcept {
  if (this != &other) {
    terminate();
    master_ = std::move(other.master_);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    marker_ = std::move(other.marker_);
    reaped_ = other.reaped_;
    exit_code_ = other.exit_code_;
  }
  return *this;
}

Pty::~Pty() {
  terminate();
}

PtyRead Pty::read(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(master_.get(), buffer.data(), buffer.size());
    if (n > 0) return {PtyRead::Status::Data, static_cast<std::size_t>(n), {}};
    if (n == 0) return {PtyRead::Status::End, 0, {}};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {PtyRead::Status::WouldBlock, 0, {}};
    // Linux answers EIO once every slave descriptor is closed: the end of the output.
    if (errno == EIO) return {PtyRead::Status::End, 0, {}};
    return {PtyRead::Status::Error, 0, os_error_text_with_code(errno)};
  }
}

PtyWrite Pty::write(std::string_view bytes) {
  if (bytes.empty()) return {PtyWrite::Status::Written, 0, {}};
  for (;;) {
    ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
    if (n > 0) return {PtyWrite::Status::Written, static_cast<std::size_t>(n), {}};
    if (n == 0) return {PtyWrite::Status::Error, 0, "failed to write whole buffer"};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {PtyWrite::Status::WouldBlock, 0, {}};
    return {PtyWrite::Status::Error, 0, os_error_text_with_code(errno)};
  }
}

std::expected<void, std::string> Pty::resize(std::uint16_t cols, std::uint16_t rows) {
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  if (::ioctl(master_.get(), TIOCSWINSZ, &size) != 0)
    return std::unexpected(os_error_text_with_code(errno));
  return {};
}

PtyReady Pty::wait(bool want_write, const Waker* waker,
                   std::optional<std::chrono::milliseconds> timeout) {
  pollfd fds[3];
  int count = 0;
  int master_at = -1, waker_at = -1, pidfd_at = -1;
  if (master_.open()) {
    master_at = count;
    fds[count++] = {master_.get(), static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
  }
  if (waker) {
    waker_at = count;
    fds[count++] = {waker->fd(), POLLIN, 0};
  }
  const bool exit_known = exit_code_.has_value();
  if (pidfd_.open() && !exit_known) {
    pidfd_at = count;
    fds[count++] = {pidfd_.get(), POLLIN, 0};
  }
  int ms = timeout ? static_cast<int>(timeout->count()) : -1;
  // Without a pidfd the shell's end is noticed by polling.
  if (!pidfd_.open() && !exit_known && (ms < 0 || ms > 100)) ms = 100;
  int n = ::poll(fds, static_cast<nfds_t>(count), ms);
  PtyReady ready;
  if (n > 0) {
    if (master_at >= 0) {
      short re = fds[master_at].revents;
      ready.readable = (re & (POLLIN | POLLHUP | POLLERR)) != 0;
      ready.writable = want_write && (re & (POLLOUT | POLLERR)) != 0;
    }
    if (waker_at >= 0) ready.woken = (fds[waker_at].revents & POLLIN) != 0;
    if (pidfd_at >= 0) ready.child_exited = (fds[pidfd_at].revents & (POLLIN | POLLHUP)) != 0;
  }
  if (exit_known) {
    ready.child_exited = true;
  } else if (!pidfd_.open()) {
    auto status = try_wait();
    ready.child_exited = status && status->has_value();
  }
  return ready;
}

std::expected<std::optional<int>, std::string> Pty::try_wait() {
  if (exit_code_) return exit_code_;
  if (pid_ <= 0) return std::unexpected(std::string("no child process"));
  // The shell stays a zombie until terminate() has swept its session, so its process id
  // (which names the session and group) cannot be reused meanwhile.
  auto status = peek_exit(pid_);
  if (!status) return std::unexpected(os_error_text_with_code(status.error()));
  exit_code_ = *status;
  return exit_code_;
}

std::expected<std::optional<int>, std::string> Pty::wait_exit(std::chrono::milliseconds timeout) {
  auto status = try_wait();
  if (!status || status->has_value()) return status;
  if (pidfd_.open()) {
    wait_pidfd(pidfd_, timeout);
    return try_wait();
  }
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = try_wait();
    if (!status || status->has_value()) return status;
  }
  return status;
}

void Pty::terminate(std::chrono::milliseconds hangup_grace) {
  if (pid_ <= 0 || reaped_) return;
  const int session = pid_;
  // The shell's own group first: a shell passes the hang-up on to its jobs, and the
  // kernel to the terminal's foreground group once the shell is gone.
  ::kill(-session, SIGHUP);
  ::kill(-session, SIGCONT);  // a stopped process only acts on the hang-up once continued
  auto exited = [&] {
    auto st = try_wait();
    return !st || st->has_value();
  };
  if (!exited()) {
    if (pidfd_.open()) {
      wait_pidfd(pidfd_, hangup_grace);
    } else {
      auto until = std::chrono::steady_clock::now() + hangup_grace;
      while (!exited() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Whatever is left of the session, and whatever left it but carries the terminal's tag,
  // is killed; repeat while something new shows up (a process may fork while we look).
  bool swept = false;
  bool adopted_seen = false;
  for (int round = 0; round < 200; ++round) {
    ::kill(-session, SIGKILL);
    if (!kill_what_is_left(session, marker_, exited(), adopted_seen)) break;
    swept = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // When someone else reaped it there is nothing more to wait for. What was killed above,
  // adopted by the host before or with the shell's end, is reaped with it: none of it
  // outlives the terminal as a zombie. A terminal that had nothing else needs no look; the
  // reaper thread takes whatever ends later.
  if (auto status = reap(pid_); status && !exit_code_) exit_code_ = decode_status(*status);
  reaped_ = true;
  if (swept || adopted_seen) reap_ended_adopted_children();
}

}  // namespace zelk::platform
