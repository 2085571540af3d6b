#include "platform/pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

extern char** environ;

namespace zelk::platform {
namespace {

// How long a hung-up shell gets to leave on its own before the whole session is killed.
constexpr std::chrono::milliseconds kHangupGrace{100};

std::string os_error_text(int err) {
  char buf[256];
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

std::string step_error(const char* step, int err) {
  return std::string(step) + ": " + os_error_text(err);
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::optional<std::string> lookup_env(const std::vector<std::pair<std::string, std::string>>& env,
                                      std::string_view name) {
  for (auto it = env.rbegin(); it != env.rend(); ++it)
    if (it->first == name) return it->second;
  return std::nullopt;
}

// The child's environment as NAME=VALUE strings. A terminal needs TERM; a host started
// by a desktop front end often has none, so one is supplied when absent.
std::vector<std::string> child_environment(const PtySpawnOptions& options) {
  std::vector<std::string> out;
  if (options.env.empty()) {
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  } else {
    std::map<std::string, std::string> vars;
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      auto eq = entry.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    for (const auto& [name, value] : options.env) vars[name] = value;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  }
  bool has_term = false;
  for (const auto& e : out) has_term = has_term || e.starts_with("TERM=");
  if (!has_term) out.emplace_back("TERM=xterm-256color");
  return out;
}

std::expected<std::string, PtySpawnError> resolve_program(const PtySpawnOptions& options) {
  const std::string& program = options.program;
  if (program.empty())
    return std::unexpected(PtySpawnError{PtySpawnError::Kind::Exec, os_error_text(ENOENT)});
  if (program.find('/') != std::string::npos) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(program, ec);
    return ec ? program : abs.string();
  }
  std::string path_value;
  if (auto p = lookup_env(options.env, "PATH")) {
    path_value = *p;
  } else if (const char* p = std::getenv("PATH")) {
    path_value = p;
  } else {
    path_value = "/usr/local/bin:/usr/bin:/bin";
  }
  if (auto found = find_executable_in_path(program, path_value)) return *found;
  return std::unexpected(PtySpawnError{PtySpawnError::Kind::Exec, os_error_text(ENOENT)});
}

int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

// pid, pgrp, session and state of /proc/<pid>/stat.
struct ProcStat {
  int pid = 0;
  char state = '?';
  int pgrp = 0;
  int session = 0;
};

std::optional<ProcStat> read_proc_stat(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string_view text(buf, static_cast<std::size_t>(n));
  // The command name may hold spaces and parentheses; the fields follow the last ')'.
  auto close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return std::nullopt;
  std::string_view rest = text.substr(close + 2);
  ProcStat st;
  st.pid = pid;
  st.state = rest[0];
  int fields[3] = {0, 0, 0};  // ppid, pgrp, session
  std::size_t pos = 1;
  for (int& f : fields) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    auto [ptr, ec] = std::from_chars(rest.data() + pos, rest.data() + rest.size(), f);
    if (ec != std::errc()) return std::nullopt;
    pos = static_cast<std::size_t>(ptr - rest.data());
  }
  st.pgrp = fields[1];
  st.session = fields[2];
  return st;
}

}  // namespace

PtyWaker::PtyWaker() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

PtyWaker::~PtyWaker() {
  if (fd_ >= 0) ::close(fd_);
}

void PtyWaker::wake() const {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}

void PtyWaker::drain() const {
  std::uint64_t value;
  [[maybe_unused]] auto n = ::read(fd_, &value, sizeof value);
}

std::expected<Pty, PtySpawnError> Pty::spawn(const PtySpawnOptions& options) {
  using Kind = PtySpawnError::Kind;
  auto terminal_error = [](const char* step, int err) {
    return std::unexpected(PtySpawnError{Kind::Terminal, step_error(step, err)});
  };

  auto program = resolve_program(options);
  if (!program) return std::unexpected(program.error());

  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.get() < 0) return terminal_error("posix_openpt", errno);
  if (::grantpt(master.get()) != 0) return terminal_error("grantpt", errno);
  if (::unlockpt(master.get()) != 0) return terminal_error("unlockpt", errno);
  char slave_name[128];
  if (int err = ::ptsname_r(master.get(), slave_name, sizeof slave_name); err != 0)
    return terminal_error("ptsname", err);

  winsize size{};
  size.ws_col = options.cols;
  size.ws_row = options.rows;
  if (::ioctl(master.get(), TIOCSWINSZ, &size) != 0) return terminal_error("TIOCSWINSZ", errno);

  {
    // Line editing in the kernel should treat multi-byte characters as one.
    Fd slave(::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (slave.get() < 0) return terminal_error("open terminal", errno);
    termios tio{};
    if (::tcgetattr(slave.get(), &tio) == 0) {
      tio.c_iflag |= IUTF8;
      ::tcsetattr(slave.get(), TCSANOW, &tio);
    }
  }

  std::vector<std::string> argv_strings;
  argv_strings.push_back(options.program);
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = child_environment(options);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child leads a new session; opening the terminal without O_NOCTTY then makes it
  // the controlling tty. Signal dispositions and mask start clean (the host ignores
  // SIGPIPE, which a shell must not inherit), and every other descriptor is closed.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  posix_spawn_file_actions_addopen(&actions, 0, slave_name, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // posix_spawn reports an exec failure synchronously (through a close-on-exec pipe of
  // its own) and reaps the failed child itself.
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return std::unexpected(PtySpawnError{Kind::Exec, os_error_text(err)});

  int flags = ::fcntl(master.get(), F_GETFL);
  ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK);

  Pty pty;
  pty.master_ = master.release();
  pty.pid_ = pid;
  pty.pidfd_ = open_pidfd(pid);
  return pty;
}

Pty::Pty(Pty&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      reaped_(other.reaped_),
      exit_code_(other.exit_code_) {}

Pty& Pty::operator=(Pty&& other) noexcept {
  if (this != &other) {
    terminate();
    close_fds();
    master_ = std::exchange(other.master_, -1);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    reaped_ = other.reaped_;
    exit_code_ = other.exit_code_;
  }
  return *this;
}

Pty::~Pty() {
  terminate();
  close_fds();
}

void Pty::close_fds() {
  if (master_ >= 0) ::close(std::exchange(master_, -1));
  if (pidfd_ >= 0) ::close(std::exchange(pidfd_, -1));
}

PtyRead Pty::read(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(master_, buffer.data(), buffer.size());
    if (n > 0) return {PtyRead::Status::Data, static_cast<std::size_t>(n), {}};
    if (n == 0) return {PtyRead::Status::End, 0, {}};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {PtyRead::Status::WouldBlock, 0, {}};
    // Linux answers EIO once every slave descriptor is closed: the end of the output.
    if (errno == EIO) return {PtyRead::Status::End, 0, {}};
    return {PtyRead::Status::Error, 0, os_error_text(errno)};
  }
}

PtyWrite Pty::write(std::string_view bytes) {
  if (bytes.empty()) return {PtyWrite::Status::Written, 0, {}};
  for (;;) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) return {PtyWrite::Status::Written, static_cast<std::size_t>(n), {}};
    if (n == 0) return {PtyWrite::Status::Error, 0, "failed to write whole buffer"};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {PtyWrite::Status::WouldBlock, 0, {}};
    return {PtyWrite::Status::Error, 0, os_error_text(errno)};
  }
}

std::expected<void, std::string> Pty::resize(std::uint16_t cols, std::uint16_t rows) {
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

PtyReady Pty::wait(bool want_write, const PtyWaker* waker,
                   std::optional<std::chrono::milliseconds> timeout) {
  pollfd fds[3];
  int count = 0;
  int master_at = -1, waker_at = -1, pidfd_at = -1;
  if (master_ >= 0) {
    master_at = count;
    fds[count++] = {master_, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
  }
  if (waker) {
    waker_at = count;
    fds[count++] = {waker->fd(), POLLIN, 0};
  }
  const bool exit_known = exit_code_.has_value();
  if (pidfd_ >= 0 && !exit_known) {
    pidfd_at = count;
    fds[count++] = {pidfd_, POLLIN, 0};
  }
  int ms = timeout ? static_cast<int>(timeout->count()) : -1;
  // Without a pidfd the shell's end is noticed by polling.
  if (pidfd_ < 0 && !exit_known && (ms < 0 || ms > 100)) ms = 100;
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
  } else if (pidfd_ < 0) {
    auto status = try_wait();
    ready.child_exited = status && status->has_value();
  }
  return ready;
}

std::expected<std::optional<int>, std::string> Pty::try_wait() {
  if (exit_code_) return exit_code_;
  if (pid_ <= 0) return std::unexpected(std::string("no child process"));
  // WNOWAIT leaves the shell a zombie until terminate() has swept its session, so its
  // process id (which names the session and group) cannot be reused meanwhile.
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    return std::unexpected(os_error_text(errno));
  }
  if (info.si_pid == 0) return std::optional<int>{};
  if (info.si_code == CLD_EXITED) {
    exit_code_ = info.si_status;
  } else {
    exit_code_ = 128 + info.si_status;
  }
  return exit_code_;
}

std::expected<std::optional<int>, std::string> Pty::wait_exit(std::chrono::milliseconds timeout) {
  auto status = try_wait();
  if (!status || status->has_value()) return status;
  if (pidfd_ >= 0) {
    pollfd fd{pidfd_, POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(timeout.count()));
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

void Pty::terminate() {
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
    if (pidfd_ >= 0) {
      pollfd fd{pidfd_, POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(kHangupGrace.count()));
    } else {
      auto until = std::chrono::steady_clock::now() + kHangupGrace;
      while (!exited() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Whatever is left of the session is killed; repeat while something new shows up
  // (a process may fork while we look).
  for (int round = 0; round < 200; ++round) {
    ::kill(-session, SIGKILL);
    auto left = live_processes_of_session(session);
    if (left.empty()) break;
    for (int p : left) ::kill(p, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) {
      if (!exit_code_) exit_code_ = decode_status(status);
      break;
    }
    if (r < 0 && errno == EINTR) continue;
    break;  // someone else reaped it; nothing more to wait for
  }
  reaped_ = true;
}

std::vector<int> live_processes_of_session(int session_id) {
  std::vector<int> out;
  if (session_id <= 0) return out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    int pid = 0;
    const char* name = entry->d_name;
    auto [ptr, ec] = std::from_chars(name, name + std::strlen(name), pid);
    if (ec != std::errc() || *ptr != '\0' || pid <= 0) continue;
    auto st = read_proc_stat(pid);
    if (!st || st->state == 'Z' || st->state == 'X') continue;
    if (st->session == session_id || st->pgrp == session_id) out.push_back(pid);
  }
  ::closedir(dir);
  return out;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_executable_in_path(std::string_view name,
                                                   std::string_view path_value) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  while (true) {
    auto colon = path_value.find(':');
    std::string_view dir = path_value.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    path_value.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace zelk::platform
