// ssh_connect with a key and then ssh_session_disconnect through the whole program, beside the
// OpenSSH client's `sftp -b /dev/null` (connect, authenticate, open the subsystem) against
// the same local sshd in the same run. The figure to watch is the ratio of the medians.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ssh/ssh_servers.h"
#include "support/bench_host.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_since;

namespace {

constexpr int kRounds = 15;

}  // namespace

int main() {
  zelk::testing::TempFolder root;
  // The fixtures write known_hosts under HOME, and the host reads it there.
  setenv("HOME", root.path().c_str(), 1);
  const auto keys = zelk::testing::TestKeys::make(root.path() / "keys");
  zelk::testing::SshdServer server(keys);
  if (!server.ok()) {
    std::fprintf(stderr, "sshd did not start\n");
    return 1;
  }
  zelk::testing::add_known_host(server.port(), keys.host_key);
  const std::string user = zelk::testing::current_user_name();

  std::vector<double> plain;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    const int rc = zelk::testing::run_briefly(
        {"sftp", "-q", "-b", "/dev/null", "-F", "/dev/null", "-o", "BatchMode=yes", "-o",
         "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=yes", "-o",
         "UserKnownHostsFile=" + zelk::testing::test_known_hosts_path().string(), "-i",
         keys.user_key.string(), "-P", std::to_string(server.port()), user + "@127.0.0.1"});
    plain.push_back(ms_since(start));
    if (rc != 0) {
      std::fprintf(stderr, "sftp failed\n");
      return 1;
    }
  }

  zelk::testing::HostProcess host(zelk::bench::host_options_in(root.path()));
  const nlohmann::json args = {{"host", "127.0.0.1"},
                               {"port", server.port()},
                               {"username", user},
                               {"key_path", keys.user_key.string()}};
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
  std::printf("ssh_connect_disconnect_host_to_sftp_ratio %.2f\n", host_ms / plain_ms);
  return 0;
}
