// One scripted answer of 2,000 deltas through agent_chat_send in the whole program, beside a
// bare libcurl reader of the same stream from the same loopback provider in the same run:
// time to the first delta and wall time of the whole answer, each as a ratio to the bare
// reader. The program's figure includes the set-up, the saves and the ledger line of a turn.
// The bare reader posts the body the host posted in an untimed first turn: in this process on
// a fresh connection and on a connection kept from round to round (as the host keeps its
// own), and in a process of its own on a kept connection, driven over pipes as the host is.
// Only that last side also spans a request line's pipe and an answer line's pipe back, and a
// provider answering another process rather than a thread of its own.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/bench_host.h"
#include "support/fake_provider.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/ratio_line.h"
#include "support/sse_answer.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"
#include "support/write_all.h"

using nlohmann::json;

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_between;

namespace {

constexpr int kDeltas = 2000;
constexpr int kRounds = 41;

struct BareRead {
  Clock::time_point first;
  bool seen_first = false;
  int events = 0;
};

size_t on_bytes(char* data, size_t size, size_t n, void* user) {
  auto& read = *static_cast<BareRead*>(user);
  const std::string_view bytes(data, size * n);
  for (std::size_t at = bytes.find("data: "); at != std::string_view::npos;
       at = bytes.find("data: ", at + 1)) {
    if (!read.seen_first) {
      read.first = Clock::now();
      read.seen_first = true;
    }
    ++read.events;
  }
  return size * n;
}

using WriteFunction = size_t (*)(char*, size_t, size_t, void*);

// Readies `c` to post `body` as JSON to `url`, its answer's bytes going to `write`.
void set_post(CURL* c, const std::string& url, const std::string& body, curl_slist* headers,
              WriteFunction write, void* data) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, data);
}

// Answers {first delta, whole stream} in milliseconds. `c` is a fresh handle (a new
// connection) or one kept from the last call (its connection reused, as the host's is).
std::pair<double, double> bare_read(CURL* c, const std::string& url, const std::string& body) {
  BareRead read;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  set_post(c, url, body, headers, on_bytes, &read);
  const auto start = Clock::now();
  curl_easy_perform(c);
  const auto end = Clock::now();
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  return {ms_between(start, read.first), ms_between(start, end)};
}

std::pair<double, double> bare_read_new_connection(const std::string& url,
                                                   const std::string& body) {
  CURL* c = curl_easy_init();
  const auto figures = bare_read(c, url, body);
  curl_easy_cleanup(c);
  return figures;
}

// curl's side in a process of its own, driven over pipes as the host is: it reads a line
// "<url>\t<body>", posts the body on a connection it keeps, and writes "first" when the first
// event arrives and "end" when the stream ends.
struct CurlProcess {
  pid_t pid = -1;
  int to = -1;
  int from = -1;
};

size_t on_bytes_to_pipe(char* data, size_t size, size_t n, void* user) {
  auto& told = *static_cast<bool*>(user);
  if (!told && std::string_view(data, size * n).find("data: ") != std::string_view::npos) {
    told = true;
    zelk::bench::write_all(STDOUT_FILENO, "first\n", "parent gone");
  }
  return size * n;
}

[[noreturn]] void serve_curl_requests() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* c = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::string pending;
  char buffer[4096];
  for (;;) {
    const std::size_t nl = pending.find('\n');
    if (nl == std::string::npos) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) std::_Exit(0);
      pending.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    const std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    const std::size_t tab = line.find('\t');
    const std::string url = line.substr(0, tab);
    const std::string body = line.substr(tab + 1);
    bool told = false;
    set_post(c, url, body, headers, on_bytes_to_pipe, &told);
    curl_easy_perform(c);
    zelk::bench::write_all(STDOUT_FILENO, "end\n", "parent gone");
  }
}

// Forked while this process has one thread.
CurlProcess start_curl_process() {
  int down[2];
  int up[2];
  // Close-on-exec: the host started later must not hold the request pipe open.
  if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(down[0], STDIN_FILENO);
    ::dup2(up[1], STDOUT_FILENO);
    ::close(down[0]);
    ::close(down[1]);
    ::close(up[0]);
    ::close(up[1]);
    serve_curl_requests();
  }
  ::close(down[0]);
  ::close(up[1]);
  return {pid, down[1], up[0]};
}

// Reads up to and including the next line end.
void read_line(int fd) {
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') {
  }
}

// Answers {first delta, whole stream} in milliseconds, timed from the request line written
// to the answering lines read, as the host's turns are.
std::pair<double, double> curl_process_read(const CurlProcess& curl, const std::string& url,
                                            const std::string& body) {
  const std::string line = url + "\t" + body + "\n";
  const auto start = Clock::now();
  zelk::bench::write_all(curl.to, line, "curl process gone");
  read_line(curl.from);
  const auto first = Clock::now();
  read_line(curl.from);
  const auto end = Clock::now();
  return {ms_between(start, first), ms_between(start, end)};
}

}  // namespace

int main() {
  const CurlProcess curl_process = start_curl_process();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  zelk::testing::TempFolder root;
  zelk::testing::FakeProvider provider;
  provider.push(zelk::bench::token_stream(kDeltas));

  std::mutex mutex;
  std::optional<Clock::time_point> first_delta;
  auto options = zelk::bench::host_options_in(root.path(), {{"OPENAI_API_KEY", "sk-bench"}});
  options.line_observer = [&](std::string_view line) {
    if (line.find("\"agent-chat-stream\"") == std::string::npos) return;
    std::lock_guard lock(mutex);
    if (!first_delta) first_delta = Clock::now();
  };
  // The deltas are only timed: curl's side only counts their bytes, so the client does not
  // parse them either.
  options.only_observe = [](const std::string& line) {
    return line.starts_with(R"({"event":"agent-chat-stream")") ||
           line.starts_with(R"({"event":"chat-response")");
  };
  zelk::testing::HostProcess host(options);

  // Answers {first delta, whole answer} in milliseconds, or none for an unexpected answer.
  const auto host_turn = [&](int i) -> std::optional<std::pair<double, double>> {
    {
      std::lock_guard lock(mutex);
      first_delta.reset();
    }
    // The line is made before the clock starts, as curl's side makes its line.
    const std::string id = "turn-" + std::to_string(i);
    const std::string line = json{{"id", id},
                                  {"cmd", "agent_chat_send"},
                                  {"args",
                                   {{"message", "stream please"},
                                    {"conversation_id", "bench-" + std::to_string(i)},
                                    {"tools_enabled", false},
                                    {"base_url", provider.base_url()}}}}
                                 .dump();
    const auto start = Clock::now();
    host.send_line(line);
    auto answer = host.wait_response(id, std::chrono::seconds(120));
    const auto end = Clock::now();
    if (!answer) {
      std::fprintf(stderr, "no answer to turn %d\n", i);
      return std::nullopt;
    }
    json& response = *answer;
    if (response.value("ok", false) != true ||
        response["result"]["reply"].get<std::string>().size() != 4u * kDeltas) {
      std::fprintf(stderr, "unexpected answer: %.200s\n", response.dump().c_str());
      return std::nullopt;
    }
    std::lock_guard lock(mutex);
    return std::pair{ms_between(start, *first_delta), ms_between(start, end)};
  };

  if (!host_turn(kRounds)) return 1;
  const std::string body = provider.requests().back().body;

  // The host keeps its connection to the provider from turn to turn; `kept` does the same,
  // while the fresh handle pays a connect (and the server's accept) every round.
  CURL* kept = curl_easy_init();
  const std::string url = provider.base_url() + "/chat/completions";
  bare_read(kept, url, body);
  curl_process_read(curl_process, url, body);
  std::vector<double> bare_first, bare_whole, kept_first, kept_whole, process_first, process_whole,
      host_first, host_whole;
  for (int i = 0; i < kRounds; ++i) {
    auto [first, whole] = bare_read_new_connection(url, body);
    bare_first.push_back(first);
    bare_whole.push_back(whole);

    auto [kept_at_first, kept_at_end] = bare_read(kept, url, body);
    kept_first.push_back(kept_at_first);
    kept_whole.push_back(kept_at_end);

    auto [process_at_first, process_at_end] = curl_process_read(curl_process, url, body);
    process_first.push_back(process_at_first);
    process_whole.push_back(process_at_end);

    const auto hosted = host_turn(i);
    if (!hosted) return 1;
    host_first.push_back(hosted->first);
    host_whole.push_back(hosted->second);
  }
  curl_easy_cleanup(kept);
  ::close(curl_process.to);
  ::waitpid(curl_process.pid, nullptr, 0);
  zelk::bench::stop(host);

  // The fair comparisons first: curl in a process of its own on a kept connection, then in
  // this process on a kept connection; the fresh connection each round, which the host never
  // pays, comes last.
  std::printf("turn_stream_2k_request_body_bytes %zu\n", body.size());
  std::printf("turn_stream_2k_host_first_delta_ms %.2f\n", median(host_first));
  std::printf("turn_stream_2k_curl_process_first_delta_ms %.2f\n", median(process_first));
  zelk::bench::print_ratio("turn_stream_2k_first_delta_host_to_curl_process_ratio",
                           {"host", median(host_first)}, {"curl", median(process_first)});
  zelk::bench::print_ratio("turn_stream_2k_first_delta_host_to_curl_kept_connection_ratio",
                           {"host", median(host_first)}, {"curl", median(kept_first)});
  zelk::bench::print_ratio("turn_stream_2k_first_delta_host_to_curl_ratio",
                           {"host", median(host_first)}, {"curl", median(bare_first)});
  std::printf("turn_stream_2k_host_wall_ms %.2f\n", median(host_whole));
  std::printf("turn_stream_2k_curl_process_wall_ms %.2f\n", median(process_whole));
  zelk::bench::print_ratio("turn_stream_2k_wall_host_to_curl_process_ratio",
                           {"host", median(host_whole)}, {"curl", median(process_whole)});
  zelk::bench::print_ratio("turn_stream_2k_wall_host_to_curl_kept_connection_ratio",
                           {"host", median(host_whole)}, {"curl", median(kept_whole)});
  zelk::bench::print_ratio("turn_stream_2k_wall_host_to_curl_ratio", {"host", median(host_whole)},
                           {"curl", median(bare_whole)});
  curl_global_cleanup();
  return 0;
}
