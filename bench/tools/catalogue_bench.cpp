// The tool catalogue of one model round: built from nothing for the turn's mode, then written
// as the request's JSON text, as the turn engine does before every model call.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "tools/catalogue.h"

namespace {

using zelk::conversation::ConversationMode;

void BM_BuildToolCatalog(benchmark::State& state) {
  const auto mode = static_cast<ConversationMode>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(zelk::tools::build_tool_catalog(true, mode));
}

void BM_BuildAndWriteToolCatalog(benchmark::State& state) {
  const auto mode = static_cast<ConversationMode>(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto catalog = zelk::tools::build_tool_catalog(true, mode);
    const std::string text = zelk::json::dump_compact(nlohmann::json(*catalog));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

// Agent (131 entries) and Plan (44 entries).
BENCHMARK(BM_BuildToolCatalog)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildAndWriteToolCatalog)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
