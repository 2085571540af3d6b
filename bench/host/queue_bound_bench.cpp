// A terminal whose program reads nothing, offered 256 MiB in writes of 64 KiB sent without
// waiting for their answers, as a paste into a hung program or a front end that keeps sending.
// The host keeps at most the terminal's bound of it and refuses the rest at once: its resident
// memory stays flat, the refusals come while the accepted writes still wait, and a kill gives
// the queued memory back at once. Prints the host's resident memory before, at its peak, and
// after the kill, beside the bytes offered.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/bench_host.h"
#include "support/host_process.h"
#include "support/proc_status.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"
#include "support/wait.h"

using zelk::testing::HostProcess;
using zelk::bench::status_kib;
using zelk::testing::Json;

namespace {

constexpr std::size_t kWriteBytes = 64 * 1024;
constexpr int kWrites = 4096;  // 256 MiB
constexpr int kWritesPerSend = 64;

double mib(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

}  // namespace

int main() {
  zelk::testing::TempFolder root;
  HostProcess host(zelk::bench::host_options_in(root.path(), {{"ZELK_LOG", "warn"}}));
  const std::string ws = zelk::bench::must(host, "workspace_create", {{"name", "bound"}})["handle"];
  const std::string surface = zelk::bench::must(
      host, "terminal_spawn",
      {{"executable", "/bin/sh"},
       {"args", {"-c", "stty raw -echo; echo READY; exec sleep 100000"}},
       {"workspace", ws}})["id"];
  const bool ready = zelk::testing::wait_until([&] {
    for (const Json& e : host.events()) {
      if (e["event"] == "terminal-output" && e["payload"]["surface"] == surface) return true;
    }
    return false;
  });
  if (!ready) {
    std::fprintf(stderr, "the shell did not start\n");
    return 1;
  }
  const long before = status_kib(host.pid(), "VmRSS");
  const std::size_t answered_before = host.responses().size();

  const std::string data(kWriteBytes, 'x');
  const auto start = zelk::bench::Clock::now();
  for (int sent = 0; sent < kWrites; sent += kWritesPerSend) {
    std::string lines;
    for (int i = sent; i < sent + kWritesPerSend; ++i) {
      lines += Json{{"id", "w" + std::to_string(i)},
                    {"cmd", "terminal_write"},
                    {"args", {{"surface", surface}, {"data", data}}}}
                   .dump() +
               "\n";
    }
    host.send_raw(lines);
  }
  // Every write past the bound is answered at once; those accepted wait in the queue.
  const std::size_t queued_at_most = (16u << 20) / kWriteBytes + 1;
  if (!host.wait_response_count(answered_before + kWrites - queued_at_most, std::chrono::minutes(2))) {
    std::fprintf(stderr, "the refusals did not come\n");
    return 1;
  }
  const double refused_ms = zelk::bench::ms_since(start);
  std::size_t refused = 0;
  for (const Json& r : host.responses()) {
    if (r["ok"] == false && r["id"].get<std::string>().starts_with("w")) ++refused;
  }
  const long at_peak = status_kib(host.pid(), "VmHWM");
  const long with_queue = status_kib(host.pid(), "VmRSS");

  zelk::bench::must(host, "terminal_kill", {{"surface", surface}});
  const long after_kill = status_kib(host.pid(), "VmRSS");

  std::printf("queue_bound_offered_mib %.0f\n", mib(static_cast<long>(kWrites * kWriteBytes / 1024)));
  std::printf("queue_bound_refused_writes %zu\n", refused);
  std::printf("queue_bound_refusals_answered_ms %.1f\n", refused_ms);
  std::printf("queue_bound_rss_before_mib %.1f\n", mib(before));
  std::printf("queue_bound_rss_peak_mib %.1f\n", mib(at_peak));
  std::printf("queue_bound_rss_with_queue_mib %.1f\n", mib(with_queue));
  std::printf("queue_bound_rss_after_kill_mib %.1f\n", mib(after_kill));
  std::printf("queue_bound_rss_growth_mib %.1f\n", mib(at_peak - before));
  host.close_stdin();
  return host.wait_exit(std::chrono::minutes(1)) == 0 ? 0 : 1;
}
