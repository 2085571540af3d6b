// ssh_connect with a key and then ssh_session_disconnect through the whole program, beside the
// OpenSSH client's `sftp -b /dev/null` (connect, authenticate, open the subsystem) against
// the same local sshd in the same run. The figure to watch is the ratio of the medians.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ssh/local_sshd.h"
#include "ssh/ssh_servers.h"
#include "support/bench_host.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/stopwatch.h"
#include "support/ratio_line.h"

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_since;

namespace {

constexpr int kRounds = 15;

}  // namespace

int main() {
  zelk::bench::LocalSshd sshd;
  if (!sshd.ok()) {
    std::fprintf(stderr, "sshd did not start\n");
    return 1;
  }

  std::vector<double> plain;
  for (int i = 0; i < kRounds; ++i) {
    std::vector<std::string> argv = {"sftp", "-b", "/dev/null"};
    for (auto& option : sshd.client_options()) argv.push_back(std::move(option));
    argv.push_back(sshd.target());
    const auto start = Clock::now();
    const int rc = zelk::testing::run_briefly(argv);
    plain.push_back(ms_since(start));
    if (rc != 0) {
      std::fprintf(stderr, "sftp failed\n");
      return 1;
    }
  }

  zelk::testing::HostProcess host(zelk::bench::host_options_in(sshd.root()));
  const nlohmann::json args = sshd.connect_args();
  std::vector<double> through_host;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    const auto connected = zelk::bench::must(host, "ssh_connect", args);
    zelk::bench::must(host, "ssh_session_disconnect", {{"session_id", connected["session_id"]}});
    through_host.push_back(ms_since(start));
  }
  zelk::bench::stop(host);

  const double plain_ms = median(plain);
  const double host_ms = median(through_host);
  std::printf("ssh_connect_disconnect_sftp_ms %.1f\n", plain_ms);
  std::printf("ssh_connect_disconnect_host_ms %.1f\n", host_ms);
  zelk::bench::print_ratio("ssh_connect_disconnect_host_to_sftp_ratio", {"host", host_ms}, {"sftp", plain_ms});
  return 0;
}
