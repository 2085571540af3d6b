// Request round trips through the whole program, over the release build's standard input:
// throughput with requests pipelined as fast as they can be written, and latency of single
// round trips (one request in flight at a time), timed to the arrival of the response line.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "support/host_process.h"

using Clock = std::chrono::steady_clock;

namespace {

std::string ping(int id) {
  return "{\"id\":\"" + std::to_string(id) + "\",\"cmd\":\"system_ping\"}\n";
}

}  // namespace

int main() {
  constexpr int kPipelined = 50000;
  constexpr int kRoundTrips = 5000;
  std::mutex mutex;
  std::condition_variable answered;
  int answers = 0;
  Clock::time_point last_answer;

  zelk::testing::HostOptions options;
  options.binary = ZELK_HOST_BINARY;
  options.line_observer = [&](const std::string& line) {
    if (!line.starts_with("{\"id\":")) return;
    std::lock_guard lock(mutex);
    ++answers;
    last_answer = Clock::now();
    answered.notify_all();
  };
  zelk::testing::HostProcess host(options);
  auto wait_answers = [&](int count) {
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return answers >= count; });
  };

  std::vector<double> latencies;
  for (int i = 0; i < kRoundTrips; ++i) {
    const auto sent = Clock::now();
    host.send_raw(ping(i));
    wait_answers(i + 1);
    latencies.push_back(std::chrono::duration<double, std::micro>(last_answer - sent).count());
  }

  std::string burst;
  for (int i = 0; i < kPipelined; ++i) burst += ping(kRoundTrips + i);
  const auto start = Clock::now();
  host.send_raw(burst);
  wait_answers(kRoundTrips + kPipelined);
  const double seconds = std::chrono::duration<double>(last_answer - start).count();
  host.close_stdin();
  host.wait_exit(std::chrono::minutes(1));

  std::sort(latencies.begin(), latencies.end());
  std::printf("ping_pipelined_requests_per_second %.0f\n", kPipelined / seconds);
  std::printf("ping_round_trip_p50_us %.1f\n", latencies[latencies.size() / 2]);
  std::printf("ping_round_trip_p99_us %.1f\n", latencies[latencies.size() * 99 / 100]);
  return 0;
}
