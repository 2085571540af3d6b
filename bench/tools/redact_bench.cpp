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
#include <string>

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

BENCHMARK(BM_RedactBesideSed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_RedactBesideSedSecretOnEveryOtherLine)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
