// Whole files through the program against one local sshd, beside the OpenSSH clients in the
// same run: ssh_upload and ssh_download of 8 MiB beside `scp -O` (the classic protocol the
// host speaks) up and down, and ssh_read_file of 2 MiB beside `sftp -b` fetching it. The
// figures to watch are the ratios of the medians. The clients connect on every round; the
// host reuses one session, as the front end does.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ssh/local_sshd.h"
#include "ssh/ssh_servers.h"
#include "support/bench_host.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/stopwatch.h"
#include "support/ratio_line.h"
#include "text/base64.h"

namespace fs = std::filesystem;

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_since;

namespace {

constexpr int kRounds = 9;
constexpr std::size_t kTransferBytes = 8u << 20;
constexpr std::size_t kReadBytes = 2u << 20;

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Median milliseconds of `head`, the client flags and `tail` run to their end, or a negative
// value when a round failed.
double time_client(const zelk::bench::LocalSshd& sshd, const std::vector<std::string>& head,
                   const std::vector<std::string>& tail) {
  std::vector<std::string> argv = head;
  for (auto& option : sshd.client_options()) argv.push_back(std::move(option));
  argv.insert(argv.end(), tail.begin(), tail.end());
  std::vector<double> rounds;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    if (zelk::testing::run_briefly(argv) != 0) return -1;
    rounds.push_back(ms_since(start));
  }
  return median(rounds);
}

}  // namespace

int main() {
  zelk::bench::LocalSshd sshd;
  if (!sshd.ok()) {
    std::fprintf(stderr, "sshd did not start\n");
    return 1;
  }
  const fs::path root = sshd.root();
  const fs::path remote = root / "remote";
  const fs::path local = root / "local";
  fs::create_directories(remote);
  fs::create_directories(local);
  const std::string eight = pattern_bytes(kTransferBytes);
  write_file(local / "eight.bin", eight);
  write_file(remote / "eight.bin", eight);
  write_file(remote / "two.bin", pattern_bytes(kReadBytes));
  const fs::path batch = root / "get.batch";
  write_file(batch,
             "get " + (remote / "two.bin").string() + " " + (local / "two.bin").string() + "\n");

  const std::string at = sshd.target() + ":";
  const double scp_up = time_client(
      sshd, {"scp", "-O"}, {(local / "eight.bin").string(), at + (remote / "up.bin").string()});
  const double scp_down = time_client(
      sshd, {"scp", "-O"}, {at + (remote / "eight.bin").string(), (local / "down.bin").string()});
  const double sftp_get = time_client(sshd, {"sftp", "-b", batch.string()}, {sshd.target()});
  if (scp_up < 0 || scp_down < 0 || sftp_get < 0) {
    std::fprintf(stderr, "an OpenSSH client failed\n");
    return 1;
  }

  zelk::testing::HostProcess host(zelk::bench::host_options_in(root));
  const auto connected = zelk::bench::must(host, "ssh_connect", sshd.connect_args());
  const nlohmann::json session = {{"session_id", connected["session_id"]}};
  auto time_host = [&](const char* cmd, nlohmann::json args) {
    args.update(session);
    std::vector<double> rounds;
    for (int i = 0; i < kRounds; ++i) {
      const auto start = Clock::now();
      zelk::bench::must(host, cmd, args);
      rounds.push_back(ms_since(start));
    }
    return median(rounds);
  };
  const std::string encoded = zelk::text::base64_encode(eight);
  const double host_up =
      time_host("ssh_upload",
                {{"remote_path", (remote / "host_up.bin").string()}, {"content_base64", encoded}});
  const double host_down =
      time_host("ssh_download", {{"remote_path", (remote / "eight.bin").string()}});
  const double host_read = time_host("ssh_read_file", {{"path", (remote / "two.bin").string()}});
  zelk::bench::stop(host);

  std::printf("ssh_upload_8mib_scp_ms %.1f\n", scp_up);
  std::printf("ssh_upload_8mib_host_ms %.1f\n", host_up);
  zelk::bench::print_ratio("ssh_upload_8mib_host_to_scp_ratio", {"host", host_up}, {"scp", scp_up});
  std::printf("ssh_download_8mib_scp_ms %.1f\n", scp_down);
  std::printf("ssh_download_8mib_host_ms %.1f\n", host_down);
  zelk::bench::print_ratio("ssh_download_8mib_host_to_scp_ratio", {"host", host_down}, {"scp", scp_down});
  std::printf("ssh_read_file_2mib_sftp_ms %.1f\n", sftp_get);
  std::printf("ssh_read_file_2mib_host_ms %.1f\n", host_read);
  zelk::bench::print_ratio("ssh_read_file_2mib_host_to_sftp_ratio", {"host", host_read}, {"sftp", sftp_get});
  return 0;
}
