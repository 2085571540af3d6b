// Terminal figures through the whole program: `cat` of a 64 MiB file in a host terminal
// until the benchmark has read the last "terminal-output" event, beside the same file read
// from a bare pseudo terminal, through the least path any host needs (forwarding_floor.h)
// and through node-pty where node and its fixture are here (node_pty_delivery.h); and
// keystroke-to-echo latency (write "x", wait for the event that carries it back).
//
// The driver reads the host's standard output itself and picks offsets out of event lines
// by hand: a reader that parsed every 44 KiB event as JSON would be what the figure
// measures.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/forwarding_floor.h"
#include "host/node_pty_delivery.h"
#include "platform/pty.h"
#include "runtime/thread_name.h"
#include "support/big_file.h"
#include "support/cpu_time.h"
#include "support/median.h"
#include "support/host_pipes.h"
#include "support/ratio_line.h"
#include "support/write_all.h"

using zelk::bench::median;

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::size_t kFileBytes = zelk::bench::kBigFileBytes;
constexpr int kRuns = 11;
constexpr int kKeystrokes = 2000;
constexpr int kWarmupKeystrokes = 100;

std::filesystem::path make_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelk-term-e2e-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// Raw mode, so the bytes that arrive are exactly the file's: one marker byte, then the file.
std::vector<std::string> cat_args(const std::string& file) {
  return {"-c", "stty raw -echo && printf S && exec cat " + file};
}

// The number after `key` in a compact JSON line.
std::uint64_t number_after(const std::string& line, std::string_view key) {
  const auto at = line.find(key);
  if (at == std::string::npos) return 0;
  return std::strtoull(line.c_str() + at + key.size(), nullptr, 10);
}

class Host {
 public:
  Host(const std::string& binary, const std::filesystem::path& home)
      : pipes_(zelk::bench::start_host_on_pipes(binary, home)) {
    reader_ = std::thread([this] { read(); });
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 60s, [&] { return ready_; }))
      throw std::runtime_error("no host-ready");
  }

  ~Host() {
    pipes_.end();  // the reader sees the end of the output once the host is gone
    reader_.join();
  }

  Json call(const std::string& cmd, const Json& args) {
    const std::string id = std::to_string(++next_id_);
    send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n");
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return responses_.contains(id); });
    Json response = Json::parse(responses_[id]);
    if (response["ok"] != true) throw std::runtime_error(cmd + ": " + response.dump());
    return response["result"];
  }

  void send(const std::string& bytes) {
    zelk::bench::write_all(pipes_.in(), bytes, "write to host failed");
  }

  // When the first output event of `surface` arrived.
  Clock::time_point wait_first(const std::string& surface) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reached_[surface].first != Clock::time_point{}; });
    return reached_[surface].first;
  }

  // When the output of `surface` first reached `offset` (the event carrying it arrived).
  Clock::time_point wait_offset(const std::string& surface, std::uint64_t offset) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reached_[surface].offset >= offset; });
    return reached_[surface].at;
  }

  // CPU time the host process has used so far, every thread together.
  double cpu_seconds() const { return zelk::bench::process_cpu_seconds(pipes_.pid()); }

  std::uint64_t lag_warnings() {
    std::lock_guard lock(mutex_);
    return lag_warnings_;
  }

  std::uint64_t output_events() {
    std::lock_guard lock(mutex_);
    return output_events_;
  }

 private:
  struct Reached {
    std::uint64_t offset = 0;
    Clock::time_point first;
    Clock::time_point at;
  };

  void read() {
    zelk::runtime::name_this_thread("bench-host-out");
    std::string pending;
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const ssize_t n = ::read(pipes_.out(), buffer.data(), buffer.size());
      if (n <= 0) break;
      const auto now = Clock::now();
      // Only the bytes just read are searched for a line's end: a line of output spans
      // several reads, and a front end that keeps up does not scan it again each time.
      std::size_t from = pending.size();
      pending.append(buffer.data(), static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t nl; (nl = pending.find('\n', from)) != std::string::npos;
           start = from = nl + 1) {
        line(std::string_view(pending).substr(start, nl - start), now);
      }
      pending.erase(0, start);
    }
  }

  void line(std::string_view text, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (text.starts_with("{\"event\":\"terminal-output\"")) {
      // The keys after data_base64 sit in the line's last 160 characters.
      const std::string line(text.substr(text.size() - std::min<std::size_t>(text.size(), 160)));
      const auto surface_at = line.find("\"surface\":\"");
      const auto from = surface_at + 11;
      const std::string surface = line.substr(from, line.find('"', from) - from);
      Reached& r = reached_[surface];
      r.offset = std::max(r.offset, number_after(line, "\"next_offset\":"));
      ++output_events_;
      if (r.first == Clock::time_point{}) r.first = now;
      r.at = now;
    } else if (text.starts_with("{\"id\":\"")) {
      const auto end = text.find('"', 7);
      responses_[std::string(text.substr(7, end - 7))] = std::string(text);
    } else if (text.starts_with("{\"event\":\"host-ready\"")) {
      ready_ = true;
    } else if (text.find("terminal event forwarder lagged") != std::string_view::npos) {
      ++lag_warnings_;
    }
    changed_.notify_all();
  }

  zelk::bench::ChildOnPipes pipes_;
  int next_id_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::map<std::string, std::string> responses_;
  std::map<std::string, Reached> reached_;
  std::uint64_t lag_warnings_ = 0;
  std::uint64_t output_events_ = 0;
  std::thread reader_;
};

// Before each measured run: what the one before left to finish (a process ending, the
// host's saves after a kill) is done, so no run pays for its neighbour.
void settle() {
  std::this_thread::sleep_for(100ms);
}

double mib_per_second(std::size_t bytes, Clock::duration took) {
  return static_cast<double>(bytes) / (1 << 20) / std::chrono::duration<double>(took).count();
}

double thread_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double bare_pty_cat(const std::string& file, std::vector<double>& first_ms,
                    std::vector<double>& steady) {
  std::vector<char> buffer(32768);
  const auto start = Clock::now();
  auto pty = zelk::platform::Pty::spawn({"/bin/sh", cat_args(file), std::nullopt, {}, 120, 40});
  if (!pty) throw std::runtime_error("pty spawn failed");
  std::uint64_t seen = 0;
  auto first = start, last = start;
  for (;;) {
    auto r = pty->read(buffer);
    if (r.status == zelk::platform::PtyRead::Status::Data) {
      if (seen == 0) {
        first = Clock::now();
        first_ms.push_back(std::chrono::duration<double, std::milli>(first - start).count());
      }
      seen += r.size;
      last = Clock::now();
    } else if (r.status == zelk::platform::PtyRead::Status::WouldBlock) {
      pty->wait(false, nullptr, std::nullopt);
    } else {
      break;
    }
  }
  if (seen != kFileBytes + 1) throw std::runtime_error("bare pty output incomplete");
  steady.push_back(mib_per_second(kFileBytes, last - first));
  return mib_per_second(kFileBytes, last - start);
}

}  // namespace

int main() {
  const auto folder = make_folder();
  const std::string file = zelk::bench::write_big_file(folder);
  const std::optional<std::string> node_pty_missing = zelk::bench::node_pty_missing();
  std::vector<double> host_runs, bare_runs, floor_runs, node_pty_runs, host_cpu, bare_cpu;
  std::vector<double> spawn_ms, first_ms, bare_first_ms, host_steady, bare_steady, floor_steady;
  std::vector<double> latencies_us;
  std::size_t node_pty_short = 0;  // most bytes node-pty failed to deliver in a run
  std::uint64_t lagged = 0;
  std::uint64_t events = 0;
  {
    Host host(ZELK_HOST_BINARY, folder);
    const std::string ws = host.call("workspace_create", Json{{"name", "bench"}})["handle"];

    std::uint64_t events_before = 0;
    // Run 0 warms both sides up (fresh heap pages, pipes grown, file in the page cache) and
    // is not counted.
    for (int run = 0; run <= kRuns; ++run) {
      // Every other run has the host go first, so that no side always follows another; the
      // bare reader and the least path run together, each first in turn. The node-pty run,
      // the heaviest to start and end, is never next to the host: first among the baselines
      // when the host follows them, last when it goes before them.
      auto run_baselines = [&] {
        auto bare = [&] {
          settle();
          const double bare_before = thread_cpu_seconds();
          bare_runs.push_back(bare_pty_cat(file, bare_first_ms, bare_steady));
          bare_cpu.push_back(thread_cpu_seconds() - bare_before);
        };
        auto floor = [&] {
          settle();
          const auto floor_run = zelk::bench::forwarding_floor_run(cat_args(file), kFileBytes + 1);
          floor_runs.push_back(floor_run.mib_per_second);
          floor_steady.push_back(floor_run.steady_mib_per_second);
        };
        auto node_pty = [&] {
          if (node_pty_missing) return;
          settle();
          const auto delivered = zelk::bench::node_pty_run(cat_args(file));
          node_pty_runs.push_back(delivered.mib_per_second);
          if (delivered.bytes < kFileBytes + 1)
            node_pty_short = std::max(node_pty_short, kFileBytes + 1 - delivered.bytes);
        };
        if (run % 2 == 0) {
          floor();
          bare();
          node_pty();
        } else {
          node_pty();
          bare();
          floor();
        }
      };
      if (run % 2 == 1) run_baselines();
      settle();
      const auto start = Clock::now();
      const double cpu_before = host.cpu_seconds();
      Json info =
          host.call("terminal_spawn",
                    {{"workspace", ws}, {"executable", "/bin/sh"}, {"args", cat_args(file)}});
      const auto answered = Clock::now();
      const std::string surface = info["id"];
      const auto first = host.wait_first(surface);
      const auto last = host.wait_offset(surface, kFileBytes + 1);
      spawn_ms.push_back(std::chrono::duration<double, std::milli>(answered - start).count());
      first_ms.push_back(std::chrono::duration<double, std::milli>(first - start).count());
      host_steady.push_back(mib_per_second(kFileBytes, last - first));
      host_runs.push_back(mib_per_second(kFileBytes, last - start));
      host_cpu.push_back(host.cpu_seconds() - cpu_before);
      host.call("terminal_kill", {{"surface", surface}});
      if (run % 2 == 0) run_baselines();
      if (run == 0) {
        for (auto* figures :
             {&host_runs, &bare_runs, &floor_runs, &node_pty_runs, &host_cpu, &bare_cpu, &spawn_ms,
              &first_ms, &bare_first_ms, &host_steady, &bare_steady, &floor_steady}) {
          figures->clear();
        }
        events_before = host.output_events();
      }
    }
    lagged = host.lag_warnings();
    events = host.output_events() - events_before;

    // Keystroke to echo: cat in raw mode sends every byte straight back.
    Json info =
        host.call("terminal_spawn", {{"workspace", ws},
                                     {"executable", "/bin/sh"},
                                     {"args", {"-c", "stty raw -echo && printf R && exec cat"}}});
    const std::string surface = info["id"];
    host.wait_offset(surface, 1);
    const std::string keystroke =
        Json{
            {"id", "k"}, {"cmd", "terminal_write"}, {"args", {{"surface", surface}, {"data", "x"}}}}
            .dump() +
        "\n";
    for (int i = 1; i <= kKeystrokes; ++i) {
      const auto sent = Clock::now();
      host.send(keystroke);
      const auto echoed = host.wait_offset(surface, 1 + static_cast<std::uint64_t>(i));
      if (i > kWarmupKeystrokes)
        latencies_us.push_back(std::chrono::duration<double, std::micro>(echoed - sent).count());
    }
  }
  std::sort(latencies_us.begin(), latencies_us.end());

  const double host_mib = median(host_runs), bare_mib = median(bare_runs);
  std::vector<double> ratios, floor_ratios, host_floor_ratios, steady_host_floor_ratios;
  for (std::size_t i = 0; i < host_runs.size(); ++i) {
    ratios.push_back(host_runs[i] / bare_runs[i]);
    floor_ratios.push_back(floor_runs[i] / bare_runs[i]);
    host_floor_ratios.push_back(host_runs[i] / floor_runs[i]);
    steady_host_floor_ratios.push_back(host_steady[i] / floor_steady[i]);
  }
  std::printf("host terminal throughput (cat 64 MiB to last terminal-output event): %.1f MiB/s\n",
              host_mib);
  std::printf("bare pseudo terminal throughput (cat 64 MiB): %.1f MiB/s\n", bare_mib);
  // Each host run is paired with the bare run next to it, under the same load: a ratio is the
  // median of the pairs', its sides the medians of each.
  zelk::bench::print_ratio("terminal_cat_64mib_host_to_bare_ratio", median(ratios),
                           {"host", host_mib}, {"bare", bare_mib}, "MiB/s");
  std::printf(
      "start to spawn answer %.1f ms, to first event %.1f ms; bare start to first byte %.1f ms "
      "(medians)\n",
      median(spawn_ms), median(first_ms), median(bare_first_ms));
  // Apart from the start (request, spawn, the first hold): what the flood itself costs.
  std::printf(
      "from the first output on: host %.1f MiB/s, least path %.1f MiB/s, bare %.1f MiB/s "
      "(medians); host/floor %.2f (median of the paired runs)\n",
      median(host_steady), median(floor_steady), median(bare_steady),
      median(steady_host_floor_ratios));
  std::printf("host/bare per run:");
  for (double ratio : ratios) std::printf(" %.2f", ratio);
  std::printf("\n");
  std::printf("host/floor per run:");
  for (double ratio : host_floor_ratios) std::printf(" %.2f", ratio);
  std::printf("\n");
  const double floor_mib = median(floor_runs);
  std::printf("least forwarding path (read, hand over, encode, pipe; no host code): %.1f MiB/s\n",
              floor_mib);
  zelk::bench::print_ratio("terminal_cat_64mib_floor_to_bare_ratio", median(floor_ratios),
                           {"floor", floor_mib}, {"bare", bare_mib}, "MiB/s");
  zelk::bench::print_ratio("terminal_cat_64mib_host_to_floor_ratio", median(host_floor_ratios),
                           {"host", host_mib}, {"floor", floor_mib}, "MiB/s");
  if (node_pty_missing) {
    std::printf("node-pty comparison skipped: %s\n", node_pty_missing->c_str());
  } else {
    std::vector<double> node_pty_ratios;
    for (std::size_t i = 0; i < host_runs.size(); ++i) {
      node_pty_ratios.push_back(host_runs[i] / node_pty_runs[i]);
    }
    const double node_pty_mib = median(node_pty_runs);
    std::printf("node-pty delivery to a C reader (cat 64 MiB, raw bytes): %.1f MiB/s\n",
                node_pty_mib);
    zelk::bench::print_ratio("terminal_cat_64mib_host_to_node_pty_ratio", median(node_pty_ratios),
                             {"host", host_mib}, {"node-pty", node_pty_mib}, "MiB/s");
    std::printf("node-pty dropped at most %zu bytes of a run's output at the shell's exit\n",
                node_pty_short);
  }
  // Robuster than the rates on a busy machine: what each side spends to move the file.
  std::printf("CPU seconds per 64 MiB (median): host process %.3f, bare reader thread %.3f\n",
              median(host_cpu), median(bare_cpu));
  std::printf("terminal-output events per run: %llu (mean %.1f KiB each)\n",
              static_cast<unsigned long long>(events / kRuns),
              static_cast<double>(kFileBytes) * kRuns / static_cast<double>(events) / 1024);
  std::printf("terminal event forwarder lag warnings during the runs: %llu\n",
              static_cast<unsigned long long>(lagged));
  std::printf("keystroke-to-echo latency p50: %.1f us\n", latencies_us[latencies_us.size() / 2]);
  std::printf("keystroke-to-echo latency p99: %.1f us\n",
              latencies_us[latencies_us.size() * 99 / 100]);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
