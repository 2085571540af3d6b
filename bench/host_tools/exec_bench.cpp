// zelk_terminal_exec of `true` through the host-tool dispatcher beside the process runner
// starting `/bin/sh -c true` directly, in the same run; the counter "ratio" is the
// dispatcher's time per call over the direct one.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "agent_state/state.h"
#include "core/service.h"
#include "host_tools/dispatcher.h"
#include "platform/process_runner.h"

namespace {

using namespace zelk;
using Clock = std::chrono::steady_clock;

// Returns a new empty folder under TMPDIR, or under /tmp when that is unset or empty. mkdtemp
// overwrites the six X characters in place, so the pattern has to be a writable string that ends
// with them. The caller removes the folder.
std::filesystem::path make_folder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelk-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

void BM_ExecTrueDispatchedVersusDirect(benchmark::State& bench) {
  const auto folder = make_folder();
  auto core = std::make_shared<core::CoreService>(std::make_shared<services::HostServices>());
  auto state = agent_state::open_agent_host_state(folder / "credentials").value();
  host_tools::HostToolContext ctx{*core, *state, std::nullopt, std::nullopt,
                                  std::chrono::seconds(60)};
  // Built once before the loop, so writing the JSON is not part of either time.
  const auto envelope = nlohmann::json{{"__zelk_host_tool_call", true},
                                       {"tool", "zelk_terminal_exec"},
                                       {"args", {{"command", "true"}}}}
                            .dump();
  platform::ProcessRequest direct;
  direct.program = "/bin/sh";
  direct.args = {"-c", "true"};

  Clock::duration dispatched{};
  Clock::duration plain{};
  for (auto _ : bench) {
    auto start = Clock::now();
    auto reply = host_tools::dispatch_host_tool_call("zelk_terminal_exec", envelope, ctx);
    dispatched += Clock::now() - start;
    // The clock has already been read, so the check costs neither side anything. It stops a call
    // that fails early from counting as a fast one.
    if (!reply || *reply != "exit=Some(0)\n") std::abort();
    start = Clock::now();
    auto ran = platform::run_process(direct);
    plain += Clock::now() - start;
    if (!ran || ran->exit_code != 0) std::abort();
  }
  // Both sums are divided by the same count: 3 ms and 2 ms over 10 iterations give 300 and 200
  // microseconds and a ratio of 1.5.
  const auto n = static_cast<double>(bench.iterations());
  const auto us = [n](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() / n;
  };
  bench.counters["dispatched_us"] = us(dispatched);
  bench.counters["direct_us"] = us(plain);
  bench.counters["ratio"] = us(dispatched) / us(plain);
  // With an error code the removal reports a failure instead of throwing, so leftovers don't end
  // the run.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
// The unit applies to the library's own time column, which covers both calls of an iteration
// together; the counters are already in microseconds.
BENCHMARK(BM_ExecTrueDispatchedVersusDirect)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
