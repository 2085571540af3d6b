#include "platform/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pid_file.h"
#include "platform/adopted_children.h"
#include "platform/process_sessions.h"
#include "support/processes.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace zelk::platform {
namespace {

using namespace std::chrono_literals;

// Reads the pseudo terminal until `needle` shows up or 10 seconds pass.
std::string read_until(Pty& pty, const std::string& needle) {
  std::string out;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (out.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    auto r = pty.read(buf);
    if (r.status == PtyRead::Status::Data) {
      out.append(buf, r.size);
    } else if (r.status == PtyRead::Status::WouldBlock) {
      pty.wait(false, nullptr, 100ms);
    } else {
      break;
    }
  }
  return out;
}

Pty spawn_sh(const std::string& script, std::optional<std::string> cwd = std::nullopt) {
  PtySpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  options.cwd = std::move(cwd);
  auto pty = Pty::spawn(options);
  EXPECT_TRUE(pty.has_value()) << pty.error().detail;
  return std::move(*pty);
}

std::vector<int> children_of_this_process() {
  std::vector<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    int pid = 0;
    const std::string name = entry.path().filename();
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    const auto read = zelk::testing::proc_stat_line(pid);
    if (!read) continue;
    const std::string& line = *read;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    char state;
    int ppid = 0;
    fields >> state >> ppid;
    if (ppid == ::getpid()) out.push_back(pid);
  }
  return out;
}

TEST(Pty, ShellLeadsItsSessionWithTheTerminalAsControllingTty) {
  auto pty = spawn_sh("exec 3</dev/tty && tty && echo \"sid=$(ps -o sid= -p $$ | tr -d ' ')\"");
  const std::string leader = "sid=" + std::to_string(pty.pid()) + "\r\n";
  auto out = read_until(pty, leader);
  EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
  EXPECT_NE(out.find(leader), std::string::npos) << out;
  EXPECT_EQ(pty.wait_exit(10s), 0);
}

TEST(Pty, ChildStartsWithCleanSignalsAndNoInheritedDescriptors) {
  ::signal(SIGPIPE, SIG_IGN);  // as the host does
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, nullptr);
  const int leaked = ::fcntl(1, F_DUPFD, 57);  // not close-on-exec
  ASSERT_GE(leaked, 57);

  auto pty = spawn_sh(
      "grep -E '^Sig(Ign|Blk)' /proc/self/status; ls /proc/self/fd | tr '\\n' ' '; echo END");
  auto out = read_until(pty, "END");
  ::close(leaked);
  ::pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
  // Masks of the standard signals 1 to 31 (the C library keeps a few real-time ones for itself).
  auto standard_bits = [&](const std::string& key) {
    auto at = out.find(key + ":\t");
    EXPECT_NE(at, std::string::npos) << out;
    return std::stoull(out.substr(at + key.size() + 2, 16), nullptr, 16) & 0x7FFFFFFFull;
  };
  EXPECT_EQ(standard_bits("SigIgn"), 0u) << out;
  EXPECT_EQ(standard_bits("SigBlk"), 0u) << out;
  EXPECT_EQ(out.find(" 57 "), std::string::npos) << out;
}

TEST(Pty, ExecFailureIsReportedAtOnceAndLeavesNoChild) {
  zelk::testing::TempFolder folder;
  const auto plain = (folder.path() / "plain").string();
  std::ofstream(plain) << "#!/bin/sh\n";
  struct Case {
    PtySpawnOptions options;
    std::string detail;
  };
  PtySpawnOptions missing{"/no/such/program", {}, std::nullopt, {}, 80, 24};
  PtySpawnOptions not_executable{plain, {}, std::nullopt, {}, 80, 24};
  PtySpawnOptions bad_cwd{"/bin/sh", {}, "/no/such/folder", {}, 80, 24};
  PtySpawnOptions not_on_path{"zelk-missing-tool",         {}, std::nullopt,
                              {{"PATH", "/usr/bin:/bin"}}, 80, 24};
  const Case cases[] = {
      {missing, "No such file or directory (os error 2)"},
      {not_executable, "Permission denied (os error 13)"},
      {bad_cwd, "No such file or directory (os error 2)"},
      {not_on_path, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.program);
    auto pty = Pty::spawn(c.options);
    ASSERT_FALSE(pty.has_value());
    EXPECT_EQ(pty.error().kind, PtySpawnError::Kind::Exec);
    EXPECT_EQ(pty.error().detail, c.detail);
    EXPECT_TRUE(children_of_this_process().empty());
  }
}

TEST(Pty, ExitCodesIncludeDeathBySignal) {
  struct Case {
    std::string script;
    int code;
  };
  const Case cases[] = {{"exit 0", 0},
                        {"exit 5", 5},
                        {"kill -TERM $$", 128 + SIGTERM},
                        {"kill -KILL $$", 128 + SIGKILL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto pty = spawn_sh(c.script);
    EXPECT_EQ(pty.wait_exit(10s), c.code);
    pty.terminate();
    EXPECT_EQ(pty.try_wait(), c.code);  // kept after the reap
  }
}

TEST(Pty, InitialSizeAndResize) {
  PtySpawnOptions options{"/bin/sh", {"-c", "stty size; read x; stty size"}, std::nullopt, {}, 91,
                          33};
  auto pty = Pty::spawn(options);
  ASSERT_TRUE(pty.has_value());
  EXPECT_NE(read_until(*pty, "33 91").find("33 91"), std::string::npos);
  ASSERT_TRUE(pty->resize(140, 45).has_value());
  ASSERT_EQ(pty->write("\n").status, PtyWrite::Status::Written);
  EXPECT_NE(read_until(*pty, "45 140").find("45 140"), std::string::npos);
}

TEST(Pty, TerminateHangsUpFirstThenKillsTheRest) {
  zelk::testing::TempFolder folder;
  auto pty = spawn_sh(
      "trap 'echo hup > hung-up; exit 0' HUP; (trap '' HUP; exec sleep 1000) & echo ready; "
      "while :; do sleep 1; done",
      folder.path().string());
  read_until(pty, "ready");
  ASSERT_GE(live_processes_of_session(pty.pid()).size(), 2u);
  // The shell leaves by its trap long before this grace ends, however slow the machine;
  // the process that ignores the hang-up is what the kill is for.
  pty.terminate(60s);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "hung-up"));
  EXPECT_TRUE(live_processes_of_session(pty.pid()).empty());
  EXPECT_TRUE(children_of_this_process().empty());
  pty.terminate();  // again: nothing left to do
}

// A process that leaves the terminal's session with setsid is still the terminal's: the
// host adopts it when its parent ends, knows it by the terminal's tag and ends it with the
// terminal, whether the terminal is ended or its shell leaves on its own.
TEST(Pty, WhatLeftTheSessionEndsWithTheTerminal) {
  ASSERT_TRUE(become_child_subreaper());
  zelk::testing::TempFolder folder;
  const std::string escape =
      "setsid -f /bin/sh -c 'echo $$ > escaped.tmp && mv escaped.tmp escaped; exec sleep 1000'";
  for (const bool shell_leaves : {false, true}) {
    SCOPED_TRACE(shell_leaves ? "the shell leaves on its own" : "the terminal is ended");
    std::filesystem::remove(folder.path() / "escaped");
    // The shell leaves only once the escape is in its own session: ending the session
    // before `setsid` ran would hang up the escape as well, and there would be nothing to test.
    const std::string then =
        shell_leaves ? "; until [ -e escaped ]; do sleep 0.01; done; exit 3" : "; exec sleep 1000";
    auto pty = spawn_sh(escape + then, folder.path().string());
    pid_t escaped = 0;
    ASSERT_TRUE(zelk::testing::wait_until(
        [&] { return (escaped = zelk::testing::read_pid_file(folder.path() / "escaped")) > 0; }));
    ASSERT_TRUE(zelk::testing::wait_until([&] {
      auto children = children_of_this_process();
      return std::find(children.begin(), children.end(), escaped) != children.end();
    })) << "the escaped process was not adopted";
    const auto in_session = live_processes_of_session(pty.pid());
    EXPECT_EQ(std::find(in_session.begin(), in_session.end(), escaped), in_session.end());

    if (shell_leaves) {
      ASSERT_EQ(pty.wait_exit(10s).value_or(std::nullopt), 3);
    }
    pty.terminate();
    // Killed and reaped: no zombie of it is left either.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(escaped)));
    EXPECT_TRUE(children_of_this_process().empty());
  }
}

// Whatever the shell started ends with the terminal, wherever it went: a job of a shell with
// job control leads a process group of its own, a setsid child a session of its own, and
// either may still have its parent or have been adopted when the shell left.
TEST(Pty, EverythingTheShellStartedEndsWithTheTerminal) {
  ASSERT_TRUE(become_child_subreaper());
  zelk::testing::TempFolder folder;
  struct Case {
    const char* name;
    std::string start;  // starts the process and leaves its id in $!
    bool shell_leaves;  // once the process has left its group, before the terminal is ended
    bool own_session;
  };
  const Case cases[] = {
      {"a job in its own group, the shell still there", "set -m; sleep 1000 &", false, false},
      {"a job in its own group, the shell gone", "set -m; sleep 1000 &", true, false},
      {"a child in its own session, the shell still there", "setsid sleep 1000 &", false, true},
      {"a child in its own session, the shell gone", "setsid sleep 1000 &", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder.path() / "started");
    // The shell leaves when told: ending the session before the process has left the
    // shell's group would hang it up with the rest, and there would be nothing to test.
    auto pty = spawn_sh(c.start + " echo $! > started.tmp && mv started.tmp started; " +
                            (c.shell_leaves ? "read line; exit 0" : "exec sleep 1000"),
                        folder.path().string());
    pid_t started = 0;
    ASSERT_TRUE(zelk::testing::wait_until(
        [&] { return (started = zelk::testing::read_pid_file(folder.path() / "started")) > 0; }));
    // Apart from the shell's group (and session) once it runs the program it started.
    ASSERT_TRUE(zelk::testing::wait_until([&] {
      const auto ids = zelk::testing::process_ids(started);
      return ids && ids->group != pty.pid() && (!c.own_session || ids->session != pty.pid());
    })) << "the process did not leave the shell's group";

    if (c.shell_leaves) {
      ASSERT_EQ(pty.write("\n").status, PtyWrite::Status::Written);
      ASSERT_EQ(pty.wait_exit(10s).value_or(std::nullopt), 0);
    }
    pty.terminate();
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(started)));
    EXPECT_TRUE(children_of_this_process().empty());
  }
}

TEST(Pty, ReadsAreNonBlockingAndEndWithTheShell) {
  auto pty = spawn_sh("stty raw -echo; echo ready; read -r line; printf 'got:%s' \"$line\"");
  read_until(pty, "ready");
  char buf[64];
  EXPECT_EQ(pty.read(buf).status, PtyRead::Status::WouldBlock);
  ASSERT_EQ(pty.write("abc\n").size, 4u);
  EXPECT_NE(read_until(pty, "got:abc").find("got:abc"), std::string::npos);
  // Once the shell has gone and nothing else holds the terminal, reads report the end.
  PtyRead last;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    pty.wait(false, nullptr, 100ms);
    last = pty.read(buf);
  } while (last.status != PtyRead::Status::End && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(last.status, PtyRead::Status::End);
}

TEST(Pty, WakerInterruptsAWait) {
  auto pty = spawn_sh("exec sleep 1000");
  Waker waker;
  waker.wake();
  auto ready = pty.wait(false, &waker, std::nullopt);
  EXPECT_TRUE(ready.woken);
  waker.drain();
  EXPECT_FALSE(pty.wait(false, &waker, 0ms).woken);
}

}  // namespace
}  // namespace zelk::platform
