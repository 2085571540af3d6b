// The watchdog a host forks for itself when no watchdog program lies beside its executable,
// as beside this test program: what the host's terminals started ends soon after the host
// is killed outright. (The program beside the built host is tested through the host.)
#include "platform/terminal_watchdog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pid_file.h"
#include "platform/adopted_children.h"
#include "platform/child_exit.h"
#include "platform/pty.h"
#include "support/processes.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace zelk::platform {
namespace {

TEST(TerminalWatchdog, AForkedWatchdogEndsTheTerminalsOfAKilledHost) {
  testing::TempFolder folder;
  const auto pid_file = folder.path() / "job.pid";
  // Started as this process's own: the orphans a subreaper started by an earlier test
  // adopts are reaped here, never the child this test waits for.
  const pid_t host = start_owned_child([] { return ::fork(); });
  ASSERT_GE(host, 0);
  if (host == 0) {
    if (!start_terminal_watchdog()) ::_exit(3);
    PtySpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "echo $$ > '" + pid_file.string() + "'; exec sleep 1000"};
    auto pty = Pty::spawn(options);
    if (!pty) ::_exit(4);
    for (;;) ::pause();
  }
  pid_t job = 0;
  ASSERT_TRUE(testing::wait_until([&] { return (job = testing::read_pid_file(pid_file)) > 0; }));
  ::kill(host, SIGKILL);
  const auto status = reap(host);
  ASSERT_TRUE(status.has_value()) << "the host was reaped by someone else";
  ASSERT_TRUE(WIFSIGNALED(*status)) << "the host ended by itself with " << *status;
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(job); }))
      << "the terminal's job outlived the host";
}

}  // namespace
}  // namespace zelk::platform
