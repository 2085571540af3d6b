/*
 * Starts helper programs in the background and learns from the first line each one prints how to
 * go on. XSession chains three of them: the display number from Xvfb goes to the bus daemon, then
 * the display and the bus address go to the probe window, whose line gives the button's place. A
 * link that gives no line ends the constructor early and leaves ready() false, so a test must ask
 * ready() first.
 */
#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "platform/child_exit.h"

namespace zelk::desktop_cu::testing {

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv,
                                     const std::vector<std::pair<std::string, std::string>>& env) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  // These pointers borrow from argv and environment and are gathered before the fork, so the child
  // allocates nothing before execve. That call searches no PATH, so argv[0] must be a path.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(pipe_fds[1], 1);
    ::dup2(null, 2);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  pid_ = pid;
  out_ = pipe_fds[0];
}

BackgroundProgram::~BackgroundProgram() {
  if (out_ >= 0) ::close(out_);
  // pid_ is -1 when pipe2 or fork failed, and then there is no process to end.
  if (pid_ > 0) platform::kill_and_reap(pid_);
}

std::optional<std::string> BackgroundProgram::first_line() {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (out_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{out_, POLLIN, 0};
    // A time-out or an interrupted poll goes round again, and the deadline check above ends the
    // loop.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    // Reading single bytes leaves what follows the newline in the pipe. Text that ends without a
    // newline is dropped.
    const ssize_t n = ::read(out_, &c, 1);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

XSession::XSession() {
  xvfb_ = std::make_unique<BackgroundProgram>(
      std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen",
                               "0", "800x600x24"},
      std::vector<std::pair<std::string, std::string>>{});
  auto number = xvfb_->first_line();
  if (!number) return;
  display_ = ":" + *number;
  bus_daemon_ = std::make_unique<BackgroundProgram>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--print-address=1"},
      std::vector<std::pair<std::string, std::string>>{{"DISPLAY", display_}});
  auto address = bus_daemon_->first_line();
  if (!address) return;
  bus_ = *address;
  window_ = std::make_unique<BackgroundProgram>(
      std::vector<std::string>{"/usr/bin/python3", ZELK_PROBE_WINDOW},
      std::vector<std::pair<std::string, std::string>>{
          {"DISPLAY", display_}, {"DBUS_SESSION_BUS_ADDRESS", bus_}, {"GDK_BACKEND", "x11"}});
  auto announced = window_->first_line();
  if (!announced) return;
  std::istringstream words(*announced);
  std::string ready_word;
  // For example, "ready 10 20 80 30" gives x 10, y 20, width 80 and height 30.
  words >> ready_word >> button_.x >> button_.y >> button_.width >> button_.height;
  ready_ = ready_word == "ready";
}

XSession::~XSession() {
  // The window first, then the bus (the accessibility bus it started follows it), then X.
  window_.reset();
  bus_daemon_.reset();
  xvfb_.reset();
}

}  // namespace zelk::desktop_cu::testing
