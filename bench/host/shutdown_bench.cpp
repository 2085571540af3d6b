// Closing the host with 200 shells open, beside killing and reaping 200 shells directly, with
// 200 and with 2,000 unrelated sleeping processes on the machine. The host ends every
// terminal (hang-up, then whatever is left of it) and exits; the direct side sends SIGKILL to
// each shell, reaps it and closes its terminal. The two sides alternate round by round, and
// so do the two crowds; the figures are medians, and the ratio should not grow with the
// processes beside it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/spawn.h"
#include "support/bench_host.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/processes.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"
#include "support/wait.h"

extern char** environ;

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_since;
using zelk::testing::HostProcess;
using zelk::testing::Json;

namespace {

constexpr int kShells = 200;
// Either side's time moves by a third from round to round on two cores (the shells' own
// exits, the disk's flushes); nine rounds keep the medians, and so the ratio, steady.
constexpr int kRounds = 9;
constexpr int kFewBeside = 200;
constexpr int kManyBeside = 2000;

// Unrelated processes that sleep beside the run, started by the benchmark itself.
class Sleepers {
 public:
  explicit Sleepers(int count) {
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("100000"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (int i = 0; i < count; ++i) {
      pid_t pid = -1;
      if (::posix_spawnp(&pid, "sleep", &actions, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "could not start sleeper %d\n", i);
        std::exit(1);
      }
      pids_.push_back(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Sleepers() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  Sleepers(const Sleepers&) = delete;
  Sleepers& operator=(const Sleepers&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// Waits until `parent` has `kShells` shells that have started and lead their terminals.
void wait_for_shells_of(pid_t parent) {
  const bool settled = zelk::testing::wait_until(
      [&] {
        return zelk::testing::foreground_children(parent, "sh").size() ==
               static_cast<std::size_t>(kShells);
      },
      std::chrono::minutes(1));
  if (!settled) {
    std::fprintf(stderr, "the shells did not settle\n");
    std::exit(1);
  }
}

// Milliseconds from closing the host's input to its exit, with `kShells` shells open.
double host_shutdown_ms() {
  zelk::testing::TempFolder root;
  HostProcess host(zelk::bench::host_options_in(root.path(), {{"ZELK_LOG", "warn"}}));
  const std::string ws =
      zelk::bench::must(host, "workspace_create", {{"name", "shutdown"}})["handle"];
  for (int i = 0; i < kShells; ++i) {
    zelk::bench::must(host, "terminal_spawn", {{"executable", "/bin/sh"}, {"workspace", ws}});
  }
  wait_for_shells_of(host.pid());

  // A process descriptor sees the exit at once; HostProcess reaps it after.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, host.pid(), 0));
  if (pidfd < 0) std::exit(1);
  const auto start = Clock::now();
  host.close_stdin();
  pollfd fd{pidfd, POLLIN, 0};
  while (::poll(&fd, 1, -1) < 0) {
  }
  const double ms = ms_since(start);
  ::close(pidfd);
  if (host.wait_exit(std::chrono::minutes(1)) != 0) {
    std::fprintf(stderr, "the host did not end cleanly\n");
    std::exit(1);
  }
  return ms;
}

// Milliseconds to kill and reap `kShells` shells, each on a pseudo terminal of its own as
// the host starts them, and to close their terminals.
double direct_kill_and_reap_ms() {
  std::vector<zelk::platform::SpawnedChild> shells;
  std::vector<pid_t> pids;
  for (int i = 0; i < kShells; ++i) {
    zelk::platform::SpawnOptions options;
    options.io = zelk::platform::ChildIo::Terminal;
    options.program = "/bin/sh";
    options.argv = {"/bin/sh"};
    options.env = {"PATH=/usr/bin:/bin", "TERM=xterm-256color"};
    auto child = zelk::platform::spawn_child(options);
    if (!child) std::exit(1);
    pids.push_back(child->pid);
    shells.push_back(std::move(*child));
  }
  wait_for_shells_of(::getpid());
  const auto start = Clock::now();
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  shells.clear();  // and closes their terminals, as the host does
  return ms_since(start);
}

// Prints the medians of one crowd and their ratio.
void print_figures(int beside, const std::vector<double>& host, const std::vector<double>& direct) {
  const double host_ms = median(host);
  const double direct_ms = median(direct);
  std::printf("host_shutdown_%d_shells_beside_%d_ms %.1f\n", kShells, beside, host_ms);
  std::printf("direct_kill_reap_%d_shells_beside_%d_ms %.1f\n", kShells, beside, direct_ms);
  std::printf("host_shutdown_%d_shells_beside_%d_to_direct_ratio %.2f\n", kShells, beside,
              host_ms / direct_ms);
}

}  // namespace

int main() {
  // The crowds take turns round by round, each first in every other round, so that whatever
  // drifts over the run weighs on both alike: measured one crowd after the other, the second
  // read higher whichever it was.
  Sleepers few(kFewBeside);
  std::vector<double> host[2], direct[2];  // [0]: beside the few, [1]: beside the many
  for (int round = 0; round < kRounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const int many = (round + turn) % 2;
      std::optional<Sleepers> more;
      if (many) more.emplace(kManyBeside - kFewBeside);
      host[many].push_back(host_shutdown_ms());
      direct[many].push_back(direct_kill_and_reap_ms());
    }
  }
  print_figures(kFewBeside, host[0], direct[0]);
  print_figures(kManyBeside, host[1], direct[1]);
  return 0;
}
