// Streaming through the provider client against the loopback fake provider, beside a bare
// libcurl reader of the same stream in the same run: time to the first delta, the whole
// stream of small deltas, and 32 streams at once. The ratio benchmarks run the client and the
// bare reader in each iteration, so each ratio comes from one machine state.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "provider/sse_framing.h"
#include "provider/stream.h"
#include "support/fake_provider.h"

namespace {

using zelk::provider::StreamDelta;
using zelk::testing::FakeProvider;
using zelk::testing::ProviderScript;

constexpr int kDeltas = 500;

ProviderScript stream_script(int deltas) {
  std::vector<std::string> chunks;
  for (int i = 0; i < deltas; ++i) {
    chunks.push_back(
        "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", "tok "}}}}}}}.dump() +
        "\n\n");
  }
  chunks.push_back("data: [DONE]\n\n");
  return ProviderScript::sse(chunks);
}

zelk::provider::ChatStreamClient client_for(const FakeProvider& fake) {
  auto config = zelk::provider::ProviderConfig::create(zelk::provider::ProviderKind::OpenAI, "m");
  config.base_url = fake.base_url();
  config.api_key = "k";
  return zelk::provider::ChatStreamClient::create(config);
}

zelk::provider::ChatCompletionRequest request() {
  zelk::provider::ChatCompletionRequest r;
  r.model = "m";
  r.messages = {{"user", "hi", {}, {}, {}}};
  return r;
}

// Reads the stream through the client on this thread, as a turn's round does; after `wanted`
// deltas (0: all) it gives up on the rest, as a cancelled turn does.
void client_read(const zelk::provider::ChatStreamClient& client, int wanted) {
  zelk::runtime::CancellationToken cancel;
  int got = 0;
  zelk::provider::run_chat_stream(
      client, request(), cancel,
      zelk::provider::StreamConsumer{[&](std::vector<zelk::provider::StreamEvent>& events) {
                                       for (const auto& e : events) {
                                         if (std::holds_alternative<StreamDelta>(e) &&
                                             ++got == wanted) {
                                           cancel.cancel();
                                           return false;
                                         }
                                       }
                                       return true;
                                     },
                                     {}});
}

size_t count_lines(char* data, size_t size, size_t n, void* user) {
  auto& state = *static_cast<std::pair<int, int>*>(user);
  for (size_t i = 0; i < size * n; ++i) {
    if (data[i] == '\n' && i + 1 < size * n && data[i + 1] == '\n') ++state.first;
  }
  return (state.second && state.first >= state.second) ? 0 : size * n;
}

void bare_read(const std::string& url, int wanted) {
  CURL* c = curl_easy_init();
  std::pair<int, int> state{0, wanted};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, count_lines);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
  curl_easy_perform(c);
  curl_easy_cleanup(c);
}

void BM_FirstDelta_Client(benchmark::State& state) {
  FakeProvider fake;
  fake.push(stream_script(kDeltas));
  auto client = client_for(fake);
  for (auto _ : state) client_read(client, 1);
}

void BM_FirstDelta_BareCurl(benchmark::State& state) {
  FakeProvider fake;
  fake.push(stream_script(kDeltas));
  for (auto _ : state) bare_read(fake.base_url() + "/chat/completions", 1);
}

void BM_WholeStream_Client(benchmark::State& state) {
  FakeProvider fake;
  fake.push(stream_script(kDeltas));
  auto client = client_for(fake);
  for (auto _ : state) client_read(client, 0);
  state.SetItemsProcessed(state.iterations() * kDeltas);
}

void BM_WholeStream_BareCurl(benchmark::State& state) {
  FakeProvider fake;
  fake.push(stream_script(kDeltas));
  for (auto _ : state) bare_read(fake.base_url() + "/chat/completions", 0);
  state.SetItemsProcessed(state.iterations() * kDeltas);
}

// The client's read of `wanted` deltas (0: all) beside the bare reader's, both in each
// iteration: the mean of each side per round and their ratio.
void client_to_bare_ratio(benchmark::State& state, int wanted) {
  using Clock = std::chrono::steady_clock;
  FakeProvider fake;
  fake.push(stream_script(kDeltas));
  auto client = client_for(fake);
  const std::string url = fake.base_url() + "/chat/completions";
  Clock::duration through_client{}, bare{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    client_read(client, wanted);
    const auto t1 = Clock::now();
    bare_read(url, wanted);
    const auto t2 = Clock::now();
    through_client += t1 - t0;
    bare += t2 - t1;
  }
  const auto per_round_ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["client_ms"] = per_round_ms(through_client);
  state.counters["curl_ms"] = per_round_ms(bare);
  state.counters["ratio"] = per_round_ms(through_client) / per_round_ms(bare);
}

void BM_FirstDelta_ClientToBareRatio(benchmark::State& state) {
  client_to_bare_ratio(state, 1);
}

void BM_WholeStream_ClientToBareRatio(benchmark::State& state) {
  client_to_bare_ratio(state, 0);
}

void BM_ThirtyTwoStreams_Client(benchmark::State& state) {
  FakeProvider fake;
  fake.push(stream_script(100));
  auto client = client_for(fake);
  for (auto _ : state) {
    std::vector<std::thread> readers;
    for (int i = 0; i < 32; ++i) readers.emplace_back([&] { client_read(client, 0); });
    for (auto& t : readers) t.join();
  }
  state.SetItemsProcessed(state.iterations() * 32 * 100);
}

// One 4 MiB data line (a large tool call in one event) framed from 1 KiB pieces, as a slow
// connection hands it over, beside the same line in one piece, both in each iteration. The
// search for the line end resumes where the last piece ended, so the ratio stays near 1.
void BM_LongLine_PiecesToWholeRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string line =
      "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(4 << 20, 'x') + "\"}}]}\n\n";
  constexpr std::size_t kPiece = 1024;
  Clock::duration in_pieces{}, whole{};
  for (auto _ : state) {
    std::vector<std::string> events;
    const auto t0 = Clock::now();
    zelk::provider::SseFramer pieces;
    for (std::size_t at = 0; at < line.size(); at += kPiece) {
      if (!pieces.feed(std::string_view(line).substr(at, kPiece), events)) state.SkipWithError("");
    }
    const auto t1 = Clock::now();
    zelk::provider::SseFramer one;
    if (!one.feed(line, events)) state.SkipWithError("");
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(events);
    in_pieces += t1 - t0;
    whole += t2 - t1;
  }
  const auto per_round_ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["pieces_ms"] = per_round_ms(in_pieces);
  state.counters["whole_ms"] = per_round_ms(whole);
  state.counters["ratio"] = per_round_ms(in_pieces) / per_round_ms(whole);
}

BENCHMARK(BM_FirstDelta_Client)->UseRealTime();
BENCHMARK(BM_FirstDelta_BareCurl)->UseRealTime();
BENCHMARK(BM_WholeStream_Client)->UseRealTime();
BENCHMARK(BM_WholeStream_BareCurl)->UseRealTime();
BENCHMARK(BM_FirstDelta_ClientToBareRatio)->UseRealTime();
BENCHMARK(BM_WholeStream_ClientToBareRatio)->UseRealTime();
BENCHMARK(BM_ThirtyTwoStreams_Client)->UseRealTime();
BENCHMARK(BM_LongLine_PiecesToWholeRatio)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
