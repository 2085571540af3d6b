// Secret redaction of 10 MB of tool output, beside `sed -E` substituting the same bearer and
// "sk-" patterns in the same file in the same run. redact_secrets does more (keys that name a
// secret, URL passwords), so the ratio is an upper bound on what the two shared patterns cost
// us. No planted secret may survive before anything is timed. Eight rounds each: the machine
// is shared, and one round of each side is too noisy to give a ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "tools/redact.h"

namespace {

namespace tools = zelk::tools;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kOutputBytes = 10u << 20;

// Build output, test logs, JSON and headers, with a secret on about one line in forty.
std::string tool_output(bool dense) {
  static const char* kLines[] = {
      "[ 42%] Building CXX object src/tools/CMakeFiles/zelk_tools.dir/redact.cpp.o",
      "test result: ok. 118 passed; 0 failed; 0 ignored; finished in 2.31s",
      R"({"id":17,"name":"workspace","path":"/home/user/project/src","size":20481})",
      "    at Object.<anonymous> (/home/user/project/node_modules/jest/build/index.js:12:3)",
      "drwxr-xr-x  5 user user  4096 Mar  3 10:12 src",
      "warning: unused variable `count` in function parse_tokens_from_stream",
      "GET /api/v1/items?page=2 HTTP/1.1 200 1532 12ms",
  };
  static const char* kSecrets[] = {
      "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.e30.abc",
      R"({"api_key": "AKIA0123456789", "region": "eu-west-1"})",
      "OPENAI_API_KEY=sk-proj-0123456789abcdefABCDEF",
      "db password=hunter2 host=127.0.0.1",
      "client_secret: 'c0ffee' token=abcdef",
      "DATABASE_URL=postgres://admin:pw0rd@db/app MYSQL_PWD = 'letmein'",
  };
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> line(0, std::size(kLines) - 1);
  std::uniform_int_distribution<std::size_t> secret(0, std::size(kSecrets) - 1);
  std::uniform_int_distribution<int> chance(0, dense ? 1 : 39);
  std::string out;
  out.reserve(kOutputBytes + 256);
  while (out.size() < kOutputBytes) {
    out += chance(rng) == 0 ? kSecrets[secret(rng)] : kLines[line(rng)];
    out += '\n';
  }
  return out;
}

std::string write_temp(const std::string& text) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("zelk-redact-bench-" + std::to_string(::getpid()) + ".txt");
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

Clock::duration run_sed(const std::string& path) {
  const std::string command =
      "sed -E -e 's/[Bb][Ee][Aa][Rr][Ee][Rr] [^ \"\\t\\r\\f]*/Bearer ***REDACTED***/g' "
      "-e 's/sk-[A-Za-z0-9_-]{9,}/sk-***REDACTED***/g' '" +
      path + "' > /dev/null";
  const auto t0 = Clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  return Clock::now() - t0;
}

void redact_beside_sed(benchmark::State& state, bool dense) {
  const std::string text = tool_output(dense);
  const std::string masked = tools::redact_secrets(text);
  for (const char* planted :
       {"eyJhbG", "AKIA01", "sk-proj", "hunter2", "c0ffee", "abcdef", "pw0rd", "letmein"}) {
    if (masked.find(planted) != std::string::npos) std::abort();
  }
  const std::string path = write_temp(text);
  Clock::duration ours{}, sed{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(tools::redact_secrets(text));
    ours += Clock::now() - t0;
    sed += run_sed(path);
  }
  std::filesystem::remove(path);
  const double n = static_cast<double>(state.iterations());
  state.counters["redact_ms"] = std::chrono::duration<double, std::milli>(ours).count() / n;
  state.counters["sed_ms"] = std::chrono::duration<double, std::milli>(sed).count() / n;
  state.counters["ratio"] =
      static_cast<double>(ours.count()) / static_cast<double>(std::max<Clock::rep>(sed.count(), 1));
}

void BM_RedactBesideSed(benchmark::State& state) {
  redact_beside_sed(state, false);
}

void BM_RedactBesideSedSecretOnEveryOtherLine(benchmark::State& state) {
  redact_beside_sed(state, true);
}

// Two texts of 8 MiB, each timed beside its first MiB in the same round: plain source code,
// where a form can start only at the odd "=" or ":", and a text dense with places a form can
// start ("=", ":", "-----BEGIN", "eyJ", "://", "-p") where almost none is a secret. The
// figures to watch are the 8 MiB time and its ratio to the 1 MiB time (linear is about 8).
std::string repeated_lines(std::span<const std::string_view> lines, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 256);
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += lines[(i * 7 + i / lines.size()) % lines.size()];
    out += '\n';
  }
  out.resize(bytes);
  return out;
}

std::string plain_source(std::size_t bytes) {
  static constexpr std::string_view kLines[] = {
      "#include \"tools/redact.h\"",
      "namespace zelk::tools {",
      "// Copies the text between the few bytes a form can start at in runs.",
      "std::size_t next_start(std::string_view text, std::size_t from) {",
      "  while (from < text.size() && !starts[static_cast<unsigned char>(text[from])]) ++from;",
      "  return from;",
      "}",
      "  for (const auto& entry : std::filesystem::directory_iterator(root)) {",
      "    if (entry.is_regular_file()) files.push_back(entry.path().filename().string());",
      "  const int count = static_cast<int>(items.size());",
      "def parse_header(line):",
      "    name, value = line.split(maxsplit=1)",
      "    return name.lower(), value.strip()",
      "export function render(props) { return props.children.map((c) => c.label); }",
      "",
  };
  return repeated_lines(kLines, bytes);
}

std::string dense_candidates(std::size_t bytes) {
  static constexpr std::string_view kLines[] = {
      "x=1 y=2 z=3 a=b c=d e=f g=h i=j k=l m=n",
      "name: build, stage: test, retries: 3, timeout: 30s, cache: true",
      "-----BEGIN CERTIFICATE-----",
      "MIIBszCCAVmgAwIBAgIUeyJ0eXAiOiJKV1QifQeyJhbGciOiJIUzI1NiJ9eyJzdWIi",
      "-----END CERTIFICATE-----",
      "payload=eyJ0eXAiOiJKV1QifQ token_count: 1532 max_tokens=4096 tests_pass: 12",
      "see https://example.test/a?b=c&d=e and ssh://git@host.test:22/r.git",
      "run -p 8080:80 -v /a:/b -e MODE=dev -- docker compose up -d",
      "{\"id\":17,\"ok\":true,\"path\":\"/a/b\",\"size\":20481,\"kind\":\"file\"}",
      "key: value key2: value2 is_secret: false show_password: false all_pass=true",
  };
  return repeated_lines(kLines, bytes);
}

template <typename Make>
void redact_scaling(benchmark::State& state, Make make) {
  const std::string one = make(1u << 20);
  const std::string eight = make(8u << 20);
  Clock::duration t1{}, t8{};
  for (auto _ : state) {
    const auto a = Clock::now();
    benchmark::DoNotOptimize(tools::redact_secrets(one));
    const auto b = Clock::now();
    benchmark::DoNotOptimize(tools::redact_secrets(eight));
    const auto c = Clock::now();
    t1 += b - a;
    t8 += c - b;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_1mib"] = std::chrono::duration<double, std::milli>(t1).count() / n;
  state.counters["ms_8mib"] = std::chrono::duration<double, std::milli>(t8).count() / n;
  state.counters["ratio_8_over_1"] =
      static_cast<double>(t8.count()) / static_cast<double>(std::max<Clock::rep>(t1.count(), 1));
}

// Texts made to start a form at every few bytes that never ends, or ends only far away: each
// must scale as the plain ones do.
std::string adversarial(int which, std::size_t bytes) {
  static constexpr std::string_view kPieces[] = {
      "-----BEGIN X-----",           // PEM openings that are no private key
      "eyJ-",                        // web token headers that run on
      "ghp_",                        // token prefixes inside one long run
      " -p x mysql",                 // options after a command, on one long line
      "- - password: |\n",          // YAML blocks with nothing in them
      "\\\"",                    // escaped quotes
      "--a",                         // long options that are no name
      "password password ",          // netrc words with no login before them
      "://a",                        // URLs with no user part
      "<password>false",             // secret elements holding a flag
  };
  const std::string_view piece = kPieces[which];
  std::string out;
  out.reserve(bytes + piece.size());
  if (which == 3) out = "mysql";
  while (out.size() < bytes) out += piece;
  out.resize(bytes);
  return out;
}

void BM_RedactAdversarialScaling(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  redact_scaling(state, [which](std::size_t bytes) { return adversarial(which, bytes); });
}

void BM_RedactPlainSource(benchmark::State& state) {
  redact_scaling(state, plain_source);
}

void BM_RedactDenseCandidates(benchmark::State& state) {
  redact_scaling(state, dense_candidates);
}

BENCHMARK(BM_RedactBesideSed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_RedactBesideSedSecretOnEveryOtherLine)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);
BENCHMARK(BM_RedactPlainSource)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_RedactDenseCandidates)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_RedactAdversarialScaling)
    ->DenseRange(0, 9)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
