// Recovery and stripping of tool calls written as text on adversarial replies of 1 MB and
// 2 MB: names without parentheses, unclosed parentheses (with quotes that scans starting
// at different places read differently), unclosed DSML blocks and broken DSML parameters.
// Both must grow linearly: the figure to watch is each shape's 2 MB / 1 MB time ratio,
// measured in the same iteration (linear is about 2, the bound is 2.2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "prompt/strip_tool_markup.h"
#include "prompt/text_tool_calls.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1024 * 1024;

std::string filled(std::string_view piece, std::size_t bytes, std::string_view tail = {}) {
  std::string text;
  text.reserve(bytes + tail.size());
  while (text.size() + piece.size() <= bytes) text += piece;
  text += tail;
  return text;
}

std::string shape(int which, std::size_t bytes) {
  switch (which) {
    case 0:  // names and no parenthesis anywhere
      return filled("zelk_read_file zelk_glob and zelk_ ", bytes);
    case 1:  // names far from a parenthesis that only comes at the very end
      return filled("zelk_read_file   \n zelk_glob: ", bytes, "(");
    case 2:  // every expression unclosed
      return filled("zelk_read_file('a', ", bytes);
    case 3:  // unclosed, with quotes that open and close depending on where a scan starts
      return filled("zelk_glob(\"(' zelk_read_file('\\\"(\" ", bytes);
    case 4:  // DSML invokes never closed, names far away
      return filled("<\uFF5CDSML\uFF5Cinvoke x ", bytes, " name=\"glob\" ");
    case 5:  // one DSML invoke with a body full of broken parameter tags
      return "<\uFF5CDSML\uFF5Cinvoke name=\"glob\">" +
             filled("<\uFF5CDSML\uFF5Cparameter name=\"p\" ", bytes) + "</\uFF5CDSML\uFF5Cinvoke>";
    default:  // fences and ASCII DSML openings without ends
      return filled("``` <|DSML|invoke ", bytes);
  }
}

const char* shape_name(int which) {
  static const char* kNames[] = {"names_without_parens", "paren_at_the_end", "unclosed_parens",
                                 "unclosed_with_quotes", "unclosed_dsml",    "broken_parameters",
                                 "fences_and_ascii_dsml"};
  return kNames[which];
}

template <typename Run>
void ratio(benchmark::State& state, Run run) {
  const int which = static_cast<int>(state.range(0));
  const auto one = shape(which, kMiB);
  const auto two = shape(which, 2 * kMiB);
  Clock::duration t1{}, t2{};
  for (auto _ : state) {
    auto a = Clock::now();
    run(one);
    auto b = Clock::now();
    run(two);
    auto c = Clock::now();
    t1 += b - a;
    t2 += c - b;
  }
  state.SetLabel(shape_name(which));
  state.counters["ms_1mb"] = std::chrono::duration<double, std::milli>(t1).count() /
                             static_cast<double>(state.iterations());
  state.counters["ms_2mb"] = std::chrono::duration<double, std::milli>(t2).count() /
                             static_cast<double>(state.iterations());
  state.counters["ratio_2mb_over_1mb"] =
      static_cast<double>(t2.count()) / static_cast<double>(std::max<Clock::rep>(t1.count(), 1));
}

void BM_RecoverRatio(benchmark::State& state) {
  ratio(state, [](const std::string& text) {
    benchmark::DoNotOptimize(zelk::prompt::recover_text_tool_calls(text));
  });
}

void BM_StripRatio(benchmark::State& state) {
  ratio(state, [](const std::string& text) {
    benchmark::DoNotOptimize(zelk::prompt::strip_pseudo_tool_markup(text));
  });
}

BENCHMARK(BM_RecoverRatio)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_StripRatio)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
