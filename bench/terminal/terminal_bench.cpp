// Terminal output throughput (cat of a 64 MiB file through a session, beside the same file
// read through a bare pseudo terminal) and the host's resident size with 100 idle sessions.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/pty.h"
#include "support/big_file.h"
#include "terminal/service.h"

namespace {

using namespace zelk;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileBytes = zelk::bench::kBigFileBytes;
constexpr int kIdleSessions = 100;

// The folder is made on the first call and shared by later ones. An empty TMPDIR counts as unset,
// and mkdtemp fills in the X's in place, so `pattern` holds the real name once it returns.
std::filesystem::path bench_folder() {
  static const std::filesystem::path folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelk-terminal-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

// The first call writes the file; later calls return the same path, so both throughput benchmarks
// cat the same bytes.
std::string big_file() {
  static const std::string path = zelk::bench::write_big_file(bench_folder());
  return path;
}

// Raw mode, so the bytes that arrive are exactly the file's: one marker byte, then the file.
std::vector<std::string> cat_args() {
  // Without raw mode the terminal would turn each newline into two bytes and the exact size checks
  // would fail. `exec` puts cat in the shell's place, so the session's process ends when cat does.
  return {"-c", "stty raw -echo && printf S && exec cat " + big_file()};
}

void BM_SessionCat(benchmark::State& state) {
  terminal::TerminalService service(terminal::kDefaultScrollbackLimit);
  std::int64_t lagged = 0, events = 0;
  for (auto _ : state) {
    // Subscribed before the spawn, so the first output cannot come ahead of the receiver. The loop
    // below does not look at which session an event belongs to, so it relies on one session
    // running at a time.
    auto rx = service.subscribe_events();
    const auto surface = text::Uuid::new_v4();
    terminal::SpawnRequest request;
    request.shell = terminal::ShellKind::custom_text("sh");
    request.executable = "/bin/sh";
    request.args = cat_args();
    const auto start = Clock::now();
    if (!service.spawn_session(surface, request)) {
      state.SkipWithError("spawn failed");
      return;
    }
    auto last_output = start;
    std::uint64_t seen = 0;
    for (bool done = false; !done;) {
      auto item = rx.recv();
      // A slow receiver is told how many events it missed. The run stays valid, because `seen`
      // comes from stream offsets and not from adding up the pieces received.
      if (auto* lag = std::get_if<runtime::Lagged>(&item)) {
        lagged += static_cast<std::int64_t>(lag->missed);
        continue;
      }
      if (!std::holds_alternative<terminal::TerminalEvent>(item)) break;
      auto& event = std::get<terminal::TerminalEvent>(item);
      if (auto* out = std::get_if<terminal::OutputEvent>(&event)) {
        last_output = Clock::now();
        // The offset just past this piece, so after the last one it is the marker plus the file: 1
        // + 67108864 = 67108865.
        seen = out->next_offset();
        ++events;
      } else {
        // Any event other than output ends the round; the size check after the loop tells whether
        // everything had arrived by then.
        done = true;
      }
    }
    // Timed up to the last output and not to the closing event, so the session's ending is left
    // out of the throughput.
    state.SetIterationTime(std::chrono::duration<double>(last_output - start).count());
    if (seen != kFileBytes + 1) state.SkipWithError("output incomplete");
    service.stop_session(surface);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
  state.counters["lagged_events"] = static_cast<double>(lagged);
  // Missed events are not in `events`, so lag raises this figure.
  state.counters["bytes_per_event"] =
      static_cast<double>(state.iterations() * kFileBytes) / static_cast<double>(events);
}

void BM_BarePtyCat(benchmark::State& state) {
  // Reads are capped at the terminal service's own chunk size, which keeps the baseline
  // comparable.
  std::vector<char> buffer(terminal::kOutputChunkBytes);
  std::int64_t reads = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto pty = platform::Pty::spawn({"/bin/sh", cat_args(), std::nullopt, {}, 120, 40});
    if (!pty) {
      state.SkipWithError("spawn failed");
      return;
    }
    std::uint64_t seen = 0;
    auto last_output = start;
    for (;;) {
      auto r = pty->read(buffer);
      if (r.status == platform::PtyRead::Status::Data) {
        seen += r.size;
        last_output = Clock::now();
        ++reads;
      } else if (r.status == platform::PtyRead::Status::WouldBlock) {
        pty->wait(false, nullptr, std::nullopt);
      } else {
        // End of output and a read error both land here; the byte count below tells a full run
        // from a short one.
        break;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(last_output - start).count());
    if (seen != kFileBytes + 1) state.SkipWithError("output incomplete");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
  state.counters["bytes_per_read"] =
      static_cast<double>(state.iterations() * kFileBytes) / static_cast<double>(reads);
}

// Resident size of this process alone, so the shells' own memory is not in it. stod skips the
// leading blanks and stops at the unit: 20480 kB gives 20.0. The result is 0 when the line is
// missing.
double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void BM_IdleSessionsResident(benchmark::State& state) {
  for (auto _ : state) {
    // Taken before the service exists, so its fixed cost is spread over the sessions too: growth
    // from 12 to 32 MiB gives 20 * 1024 / 100 = 204.8 KiB each.
    const double before = resident_mib();
    terminal::TerminalService service(terminal::kDefaultScrollbackLimit);
    std::vector<text::Uuid> surfaces;
    for (int i = 0; i < kIdleSessions; ++i) {
      terminal::SpawnRequest request;
      request.shell = terminal::ShellKind::custom_text("sh");
      request.executable = "/bin/sh";
      // The prompt is fixed because the wait below compares the last two bytes of scrollback with
      // it.
      request.env = {{"PS1", "$ "}, {"ENV", ""}};
      surfaces.push_back(text::Uuid::new_v4());
      if (!service.spawn_session(surfaces.back(), request)) {
        state.SkipWithError("spawn failed");
        return;
      }
    }
    // Idle means each shell has printed its prompt and now waits for input.
    for (const auto& surface : surfaces) {
      while (service.read_scrollback_tail(surface, 2)->data != "$ ") std::this_thread::yield();
    }
    const double with_sessions = resident_mib();
    state.counters["host_rss_mib"] = with_sessions;
    state.counters["rss_per_session_kib"] = (with_sessions - before) * 1024.0 / kIdleSessions;
  }
}

// A pseudo terminal's speed swings with the machine's load: several repetitions, compared
// by their medians.
BENCHMARK(BM_BarePtyCat)
    ->UseManualTime()
    ->Iterations(2)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionCat)
    ->UseManualTime()
    ->Iterations(2)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
// One iteration only: memory the allocator keeps from an earlier round could raise the next
// `before` and shrink the difference.
BENCHMARK(BM_IdleSessionsResident)->Iterations(1)->Unit(benchmark::kMillisecond);

// Prints the console table, then the two throughputs side by side with their ratio.
class Reporter : public benchmark::ConsoleReporter {
 public:
  // Plain runs are stored as well, but the library reports the aggregates after them, so the
  // median overwrites their values. The key is the bare function name, without the suffixes for
  // iterations and repetitions, which is what main looks up.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end())
        mib_per_second[run.run_name.function_name] = it->second / (1 << 20);
    }
  }
  std::map<std::string, double> mib_per_second;
};

}  // namespace

int main(int argc, char** argv) {
  ::setenv("ZELK_LOG", "warn", 0);  // one log line per session start would drown the figures
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto bare = reporter.mib_per_second.find("BM_BarePtyCat");
  auto session = reporter.mib_per_second.find("BM_SessionCat");
  // A benchmark filter on the command line can leave either one out; the comparison is then not
  // printed.
  if (bare != reporter.mib_per_second.end() && session != reporter.mib_per_second.end()) {
    std::printf("terminal output throughput: session %.1f MiB/s, bare pty %.1f MiB/s, ratio %.2f\n",
                session->second, bare->second, session->second / bare->second);
  }
  std::error_code ec;
  // With an error code a failed removal does not throw, and the figures already printed stand.
  std::filesystem::remove_all(bench_folder(), ec);
  benchmark::Shutdown();
  return 0;
}
