// Request round trips through the whole program: pipelined system_ping requests over the
// release build's standard input, timed from the write of each request to the arrival of
// its response line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "support/host_process.h"

using Clock = std::chrono::steady_clock;

int main() {
  constexpr int kRequests = 50000;
  constexpr int kWarmup = 2000;
  std::vector<Clock::time_point> sent(kRequests);
  std::vector<Clock::time_point> answered(kRequests);
  std::mutex mutex;

  zelk::testing::HostOptions options;
  options.binary = ZELK_HOST_BINARY;
  options.line_observer = [&](const std::string& line) {
    // Responses look like {"id":"<n>","ok":...; the id is parsed by hand to keep the
    // observer cheap.
    if (!line.starts_with("{\"id\":\"")) return;
    const auto end = line.find('"', 7);
    const int id = std::stoi(line.substr(7, end - 7));
    std::lock_guard lock(mutex);
    answered[id] = Clock::now();
  };
  zelk::testing::HostProcess host(options);

  std::string batch;
  const auto start = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    batch = "{\"id\":\"" + std::to_string(i) + "\",\"cmd\":\"system_ping\"}\n";
    {
      std::lock_guard lock(mutex);
      sent[i] = Clock::now();
    }
    host.send_raw(batch);
  }
  host.close_stdin();
  host.wait_exit(std::chrono::minutes(5));
  const auto end = *std::max_element(answered.begin(), answered.end());

  std::vector<double> latencies;
  for (int i = kWarmup; i < kRequests; ++i) {
    latencies.push_back(std::chrono::duration<double, std::micro>(answered[i] - sent[i]).count());
  }
  std::sort(latencies.begin(), latencies.end());
  const double seconds = std::chrono::duration<double>(end - start).count();
  std::printf("ping_requests_per_second %.0f\n", kRequests / seconds);
  std::printf("ping_latency_p50_us %.1f\n", latencies[latencies.size() / 2]);
  std::printf("ping_latency_p99_us %.1f\n", latencies[latencies.size() * 99 / 100]);
  return 0;
}
