#include "platform/terminal_watchdog.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/adopted_children.h"
#include "platform/child_exit.h"
#include "platform/pty.h"
#include "platform/terminal_watchdog_sweep.h"

extern char** environ;

namespace zelk::platform {
namespace {

constexpr const char* kWatchdogProgram = "zelk-terminal-watchdog";

// Standard input is the pipe; nothing else of the host's stays open, above all not its
// standard output, which the front end reads until the host's end.
void detach_descriptors(int pipe_read) {
  ::dup2(pipe_read, STDIN_FILENO);
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
  }
  ::close_range(3, ~0U, 0);
}

// The watchdog program beside the host's own executable, started in a session of its own;
// it answers at once while its child watches. A fresh small program costs next to nothing,
// where a fork of the host would share every page of the host's memory with the watchdog
// for the host's whole life and have each of the host's later writes copy a page.
pid_t spawn_watchdog_program(int pipe_read, const std::string& prefix, int spared_session) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return -1;
  const std::string program = (self.parent_path() / kWatchdogProgram).string();
  if (::access(program.c_str(), X_OK) != 0) return -1;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  int rc = posix_spawn_file_actions_adddup2(&actions, pipe_read, STDIN_FILENO);
  if (rc == 0)
    rc = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&actions, "/");
  // A session of its own, so a signal to the host's group or a hang-up of its terminal
  // does not reach the watchdog.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);

  const std::string session = std::to_string(spared_session);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(prefix.c_str()),
                  const_cast<char*>(session.c_str()), nullptr};
  pid_t pid = -1;
  if (rc == 0) rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Without the program: the same watchdog forked from the host itself.
pid_t fork_watchdog(int pipe_read, const std::string& prefix, int spared_session) {
  const pid_t middle = ::fork();
  if (middle != 0) return middle;
  // The middle process ends at once, leaving the watchdog to init.
  ::setsid();
  if (::fork() == 0) {
    ::chdir("/");
    detach_descriptors(pipe_read);
    sweep_terminals_after_host(prefix, spared_session);
  }
  ::_exit(0);
}

// Whether the middle process ended having left its watchdog behind.
bool middle_succeeded(pid_t middle) {
  const auto status = reap(middle);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace

bool start_terminal_watchdog() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  const std::string prefix = terminal_tag_prefix(::getpid());
  const int host_session = ::getsid(0);
  pid_t middle =
      start_owned_child([&] { return spawn_watchdog_program(fds[0], prefix, host_session); });
  bool started = middle > 0 && middle_succeeded(middle);
  if (!started) {
    middle = start_owned_child([&] { return fork_watchdog(fds[0], prefix, host_session); });
    started = middle > 0 && middle_succeeded(middle);
  }
  ::close(fds[0]);
  if (!started) {
    ::close(fds[1]);
    return false;
  }
  // The write end stays open, unwritten, for the life of the host: its close at the
  // host's end is the watchdog's signal. Close-on-exec keeps it out of every child.
  return true;
}

}  // namespace zelk::platform
