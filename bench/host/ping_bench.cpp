// Request round trips through the whole program, over the release build's standard input,
// next to a bare line echo over the same kind of pipes in the same run: throughput with
// requests pipelined as fast as they can be written, latency of single round trips (one
// request in flight at a time), and the time to answer one very long request line. Each
// figure is the median of interleaved rounds.
//
// The echo is this binary started again with --echo: it reads its input and writes every
// line back with its own write call, as soon as it has it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/bench_host.h"
#include "support/median.h"
#include "support/ratio_line.h"
#include "support/temp_folder.h"

using Clock = std::chrono::steady_clock;

namespace {

// Returns 0 when the input ends or a read fails, and 1 when a write fails. An unfinished last line
// is not echoed.
int run_echo() {
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    // Bytes before this offset were already searched and hold no newline, so a long line is not
    // rescanned at each read. With "ab" pending and "c\nd" read, the search starts at 2, finds the
    // newline at 3, writes 4 bytes and leaves "d".
    const std::size_t searched = pending.size();
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl = pending.find('\n', searched); nl != std::string::npos;
         start = nl + 1, nl = pending.find('\n', start)) {
      const char* p = pending.data() + start;
      std::size_t left = nl + 1 - start;
      // A pipe may take only part of a line, so the rest is offered again.
      while (left > 0) {
        const ssize_t w = ::write(STDOUT_FILENO, p, left);
        if (w <= 0) return 1;
        p += w;
        left -= static_cast<std::size_t>(w);
      }
    }
    pending.erase(0, start);
  }
}

// A child on two pipes; a reader thread counts the answer lines (those starting {"id":).
class Peer {
 public:
  // A null arg simply ends the argument list early, which starts the binary without arguments.
  Peer(const char* binary, const char* arg, const zelk::bench::Env& env = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::setenv("ZELK_LOG", "warn", 1);
      // Applied after ZELK_LOG and with overwriting on, so an entry in env wins over both that
      // default and the inherited value.
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      ::execl(binary, binary, arg, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    reader_ = std::thread([this] { read(); });
  }
  // Closing the input lets the child finish, which ends its output and with it the reader thread.
  // Joining before the close would wait on a child that still expects requests.
  ~Peer() {
    close_input();
    reader_.join();
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(to_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("write");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Resetting to -1 makes a second call harmless, so the destructor can call it whatever happened
  // before.
  void close_input() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }
  // Waits until `count` answers have come; answers the arrival time of the last one.
  Clock::time_point wait_answers(long count) {
    std::unique_lock lock(mutex_);
    // The count is a running total since the peer started, not the answers since the last call.
    // The closed flag wakes the waiter when the peer ends short of it.
    changed_.wait(lock, [&] { return answers_ >= count || closed_; });
    if (answers_ < count) throw std::runtime_error("the peer ended early");
    return last_;
  }
  // Also returns when the output ends without the text; a later wait for answers that never came
  // then throws.
  void wait_line_containing(std::string_view text) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return seen_.find(text) != std::string::npos || closed_; });
  }

 private:
  void read() {
    std::string pending;
    char buffer[65536];
    bool watching = true;  // keeps the first lines until the ready line is seen
    for (;;) {
      const ssize_t n = ::read(from_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Taken before the parsing and the lock, so the reader's own work is not counted as latency.
      // Answers that arrive in one read share this time.
      const auto now = Clock::now();
      const std::size_t searched = pending.size();
      pending.append(buffer, static_cast<std::size_t>(n));
      long got = 0;
      std::size_t start = 0;
      for (std::size_t nl = pending.find('\n', searched); nl != std::string::npos;
           start = nl + 1, nl = pending.find('\n', start)) {
        if (std::string_view(pending).substr(start).starts_with("{\"id\":")) ++got;
      }
      std::lock_guard lock(mutex_);
      if (watching) {
        seen_.append(pending, 0, start);
        // Capture stops by size, once 64 KiB or more of whole lines are kept, so the awaited text
        // must come before that. After it, the copying no longer burdens the measured traffic.
        watching = seen_.size() < (1 << 16);
      }
      pending.erase(0, start);
      if (got > 0) {
        answers_ += got;
        last_ = now;
      }
      changed_.notify_all();
    }
    // The flag changes under the lock, so a waiter can't test it, miss the change and then sleep
    // through the notification.
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  // The answer count, last arrival, early lines and closed flag are shared with the reader thread
  // and guarded by mutex_.
  long answers_ = 0;
  Clock::time_point last_;
  std::string seen_;
  bool closed_ = false;
  std::thread reader_;
};

// The line starts with the prefix the reader counts, so the echo's unchanged copy is counted as an
// answer too.
std::string ping(long id) {
  return "{\"id\":\"" + std::to_string(id) + "\",\"cmd\":\"system_ping\"}\n";
}

struct Figures {
  double per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
};

// next_id is both the next request's id and the number of answers expected so far. It must start
// at 0 with a new peer, and nothing else may send requests on that peer meanwhile.
Figures measure(Peer& peer, long& next_id) {
  constexpr int kRoundTrips = 5000;
  constexpr int kPipelined = 100000;
  std::vector<double> latencies;
  latencies.reserve(kRoundTrips);
  for (int i = 0; i < kRoundTrips; ++i) {
    const std::string line = ping(next_id);
    const auto sent = Clock::now();
    peer.send(line);
    // After request 0 this waits for a total of 1, so the next request leaves only once this one
    // is answered.
    const auto got = peer.wait_answers(++next_id);
    latencies.push_back(std::chrono::duration<double, std::micro>(got - sent).count());
  }
  std::string burst;
  // Built before the clock starts, so making the strings costs no measured time. After 5000 round
  // trips the ids run from 5000 to 104999, and the wait below is for a total of 105000.
  for (int i = 0; i < kPipelined; ++i) burst += ping(next_id + i);
  const auto start = Clock::now();
  std::thread writer([&] { peer.send(burst); });
  next_id += kPipelined;
  const auto end = peer.wait_answers(next_id);
  writer.join();
  std::sort(latencies.begin(), latencies.end());
  Figures f;
  f.per_second = kPipelined / std::chrono::duration<double>(end - start).count();
  // With 5000 sorted samples these are indexes 2500 and 4950.
  f.p50_us = latencies[latencies.size() / 2];
  f.p99_us = latencies[latencies.size() * 99 / 100];
  return f;
}

double long_line_seconds(Peer& host, long& next_id) {
  constexpr std::size_t kSize = 64 << 20;
  std::string line =
      "{\"id\":\"" + std::to_string(next_id) + "\",\"cmd\":\"system_ping\",\"args\":{\"pad\":\"";
  // 67,108,864 bytes of padding that need no JSON escaping; the newline that completes the request
  // comes only after them.
  line.append(kSize, 'x');
  line += "\"}}\n";
  const auto start = Clock::now();
  std::thread writer([&] { host.send(line); });
  const auto end = host.wait_answers(++next_id);
  writer.join();
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before any measuring: the echo peer is this program started again, and without this
  // branch it would run the benchmark itself.
  if (argc > 1 && std::strcmp(argv[1], "--echo") == 0) return run_echo();
  constexpr int kRounds = 5;
  const zelk::testing::TempFolder root;
  const auto host_env = zelk::bench::host_env_in(root.path());
  std::vector<double> ratios, host_rates, echo_rates, host_p50, host_p99, echo_p50, echo_p99;
  // Echo and host take turns within a round, so a slow change in the machine's load touches both
  // sides of each ratio.
  for (int round = 0; round < kRounds; ++round) {
    long echo_ids = 0;
    Figures echo;
    {
      // The inner scope ends the echo process before the host starts, so the two never compete for
      // the processor.
      Peer peer("/proc/self/exe", "--echo");
      echo = measure(peer, echo_ids);
    }
    long host_ids = 0;
    Figures host;
    {
      Peer peer(ZELK_HOST_BINARY, nullptr, host_env);
      // Keeps the host's start-up out of the first round trip.
      peer.wait_line_containing("\"host-ready\"");
      host = measure(peer, host_ids);
    }
    std::printf("round %d: host %.0f req/s, echo %.0f req/s, ratio %.3f, p99 %.1f us\n", round,
                host.per_second, echo.per_second, host.per_second / echo.per_second, host.p99_us);
    // The median is taken over per-round ratios, which can differ from the ratio of medians: hosts
    // 10, 20, 30 against echoes 40, 20, 30 give 1, not 20/30.
    ratios.push_back(host.per_second / echo.per_second);
    host_rates.push_back(host.per_second);
    echo_rates.push_back(echo.per_second);
    host_p50.push_back(host.p50_us);
    host_p99.push_back(host.p99_us);
    echo_p50.push_back(echo.p50_us);
    echo_p99.push_back(echo.p99_us);
  }
  double long_line = 0;
  {
    long ids = 0;
    // Timed once, in a fresh host, so the huge line can't disturb the rounds above.
    Peer peer(ZELK_HOST_BINARY, nullptr, host_env);
    peer.wait_line_containing("\"host-ready\"");
    long_line = long_line_seconds(peer, ids);
  }
  using zelk::bench::median;
  std::printf("ping_pipelined_requests_per_second %.0f\n", median(host_rates));
  std::printf("echo_pipelined_lines_per_second %.0f\n", median(echo_rates));
  zelk::bench::print_ratio("ping_to_echo_ratio", median(ratios), {"host", median(host_rates)},
                           {"echo", median(echo_rates)}, "req/s");
  std::printf("ping_round_trip_p50_us %.1f\n", median(host_p50));
  std::printf("ping_round_trip_p99_us %.1f\n", median(host_p99));
  std::printf("echo_round_trip_p50_us %.1f\n", median(echo_p50));
  std::printf("echo_round_trip_p99_us %.1f\n", median(echo_p99));
  zelk::bench::print_ratio("ping_round_trip_p99_to_echo_ratio", {"host", median(host_p99)},
                           {"echo", median(echo_p99)}, "us");
  std::printf("long_request_line_64mib_seconds %.2f\n", long_line);
  return 0;
}
