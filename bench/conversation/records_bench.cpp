// A stored 500-message conversation read through the strict records and written back,
// beside a plain parse and dump of the same text by the JSON library. The strict reader
// runs on every load, so its cost is reported as a ratio to the plain round trip.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "conversation/records.h"
#include "conversation/sample_conversation.h"
#include "json/text_parser.h"

namespace {

using namespace zelk;
using Clock = std::chrono::steady_clock;

const std::string& stored_body() {
  static const std::string text = json::dump_compact(
      conversation::write_conversation(conversation::testing::sample_conversation(500)));
  return text;
}

std::string records_round_trip(const std::string& text) {
  auto value = json::parse_text(text);
  if (!value) std::abort();
  auto record = conversation::conversation_from_value(*value);
  if (!record) std::abort();
  return json::dump_compact(conversation::write_conversation(*record));
}

std::string plain_round_trip(const std::string& text) {
  auto value = json::parse_text(text);
  if (!value) std::abort();
  return json::dump_compact(*value);
}

void BM_ConversationRecordsRoundTrip(benchmark::State& state) {
  const auto& text = stored_body();
  for (auto _ : state) benchmark::DoNotOptimize(records_round_trip(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_PlainJsonRoundTrip(benchmark::State& state) {
  const auto& text = stored_body();
  for (auto _ : state) benchmark::DoNotOptimize(plain_round_trip(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Both round trips in each iteration, so the ratio comes from one run on one machine state.
void BM_RecordsOverPlainRatio(benchmark::State& state) {
  const auto& text = stored_body();
  if (records_round_trip(text) != text) std::abort();  // lossless, or the ratio means nothing
  Clock::duration records{}, plain{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(records_round_trip(text));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(plain_round_trip(text));
    auto t2 = Clock::now();
    records += t1 - t0;
    plain += t2 - t1;
  }
  const auto per_round_ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["records_ms"] = per_round_ms(records);
  state.counters["plain_ms"] = per_round_ms(plain);
  state.counters["ratio"] = static_cast<double>(records.count()) /
                            static_cast<double>(std::max<Clock::rep>(plain.count(), 1));
  state.counters["body_bytes"] = static_cast<double>(text.size());
}

BENCHMARK(BM_ConversationRecordsRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainJsonRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsOverPlainRatio)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
