#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/adopted_children.h"

namespace zelk::platform {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, SpawnFailure> make_pipe() {
  int fds[2];
  // Close-on-exec, so a child started by another thread never inherits our ends and keeps
  // this child's streams open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SpawnFailure{"pipe2", errno});
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

struct Terminal {
  UniqueFd master;
  std::string device;  // the slave side's path, opened by the child
};

std::expected<Terminal, SpawnFailure> open_terminal(std::uint16_t cols, std::uint16_t rows) {
  auto failed = [](const char* step, int err) { return std::unexpected(SpawnFailure{step, err}); };
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.open()) return failed("posix_openpt", errno);
  if (::grantpt(master.get()) != 0) return failed("grantpt", errno);
  if (::unlockpt(master.get()) != 0) return failed("unlockpt", errno);
  char slave_name[128];
  if (int err = ::ptsname_r(master.get(), slave_name, sizeof slave_name); err != 0)
    return failed("ptsname", err);

  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  if (::ioctl(master.get(), TIOCSWINSZ, &size) != 0) return failed("TIOCSWINSZ", errno);

  // Line editing in the kernel should treat multi-byte characters as one.
  UniqueFd slave(::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.open()) return failed("open terminal", errno);
  termios tio{};
  if (::tcgetattr(slave.get(), &tio) == 0) {
    tio.c_iflag |= IUTF8;
    ::tcsetattr(slave.get(), TCSANOW, &tio);
  }
  return Terminal{std::move(master), slave_name};
}

// posix_spawn takes `char* const[]` but never writes through it.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

struct SpawnAttributes {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnAttributes() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// Standard input, output and error of the child, and how it is grouped.
int set_up_io(SpawnAttributes& sa, const SpawnOptions& options, const std::string& terminal, int in,
              int out, int err) {
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  int rc = 0;
  if (options.cwd) rc = posix_spawn_file_actions_addchdir_np(&sa.actions, options.cwd->c_str());
  if (options.io == ChildIo::Terminal) {
    // A new session; opening the terminal without O_NOCTTY then makes it the controlling tty.
    flags |= POSIX_SPAWN_SETSID;
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&sa.actions, 0, terminal.c_str(), O_RDWR, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&sa.actions, 0, 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&sa.actions, 0, 2);
  } else if (options.io == ChildIo::Detached) {
    flags |= POSIX_SPAWN_SETSID;
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&sa.actions, 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&sa.actions, 1, 2);
  } else if (options.io == ChildIo::Stream) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&sa.attr, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&sa.actions, options.stream_fd, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&sa.actions, options.stream_fd, 1);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&sa.actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    // Its own process group, so a time-out reaches everything the child started.
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&sa.attr, 0);
    if (rc == 0) {
      rc = in >= 0 ? posix_spawn_file_actions_adddup2(&sa.actions, in, 0)
                   : posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&sa.actions, out, 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&sa.actions, err, 2);
  }
  // Descriptors opened by other parts of the host without close-on-exec stay ours.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3);

  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(&sa.attr, flags);
  posix_spawnattr_setsigdefault(&sa.attr, &all);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  return rc;
}

// The errno that entering `folder` gives, or 0 when it can be entered.
int folder_unusable(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return ::access(folder.c_str(), X_OK) == 0 ? 0 : errno;
}

}  // namespace

SpawnOptions program_options(ChildIo io, const std::string& program,
                             const std::vector<std::string>& args, std::span<const EnvChange> env,
                             std::optional<std::string> cwd) {
  SpawnOptions options;
  options.io = io;
  options.program = program;
  options.search_path = true;
  options.argv.reserve(args.size() + 1);
  options.argv.push_back(program);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = child_environment(env);
  options.cwd = std::move(cwd);
  return options;
}

std::expected<SpawnedChild, SpawnFailure> spawn_child(const SpawnOptions& options) {
  SpawnedChild child;
  Terminal terminal;
  Pipe in, out, err;
  if (options.io == ChildIo::Terminal) {
    auto opened = open_terminal(options.cols, options.rows);
    if (!opened) return std::unexpected(opened.error());
    terminal = std::move(*opened);
  } else if (options.io == ChildIo::Pipes || options.io == ChildIo::PipesWithInput) {
    if (options.io == ChildIo::PipesWithInput) {
      auto made_in = make_pipe();
      if (!made_in) return std::unexpected(made_in.error());
      in = std::move(*made_in);
    }
    auto made_out = make_pipe();
    if (!made_out) return std::unexpected(made_out.error());
    auto made_err = make_pipe();
    if (!made_err) return std::unexpected(made_err.error());
    out = std::move(*made_out);
    err = std::move(*made_err);
  }

  SpawnAttributes sa;
  if (int rc =
          set_up_io(sa, options, terminal.device, in.read.get(), out.write.get(), err.write.get());
      rc != 0)
    return std::unexpected(SpawnFailure{nullptr, rc});

  auto argv = pointers(options.argv);
  auto envp = pointers(options.env);

  // glibc reports a failed exec here (through a close-on-exec pipe of its own, the child
  // being started with CLONE_VFORK) and reaps the failed child itself, so a missing program
  // is an error and never an exit status of 127.
  pid_t pid = -1;
  int rc = 0;
  start_owned_child([&] {
    rc = options.search_path ? ::posix_spawnp(&pid, options.program.c_str(), &sa.actions, &sa.attr,
                                              argv.data(), envp.data())
                             : ::posix_spawn(&pid, options.program.c_str(), &sa.actions, &sa.attr,
                                             argv.data(), envp.data());
    return rc == 0 ? pid : -1;
  });
  if (rc != 0) {
    // A working folder the child cannot enter fails the start with the same error as a
    // missing program would; the folder is then what the failure is about.
    if (options.cwd) {
      if (const int folder_error = folder_unusable(*options.cwd)) {
        return std::unexpected(SpawnFailure{nullptr, folder_error, *options.cwd});
      }
    }
    return std::unexpected(SpawnFailure{nullptr, rc});
  }

  child.pid = pid;
  if (options.io == ChildIo::Terminal) {
    int flags = ::fcntl(terminal.master.get(), F_GETFL);
    ::fcntl(terminal.master.get(), F_SETFL, flags | O_NONBLOCK);
    child.terminal = std::move(terminal.master);
  } else if (options.io == ChildIo::Pipes || options.io == ChildIo::PipesWithInput) {
    child.out = std::move(out.read);
    child.err = std::move(err.read);
    child.in = std::move(in.write);
  }
  return child;
}

}  // namespace zelk::platform
