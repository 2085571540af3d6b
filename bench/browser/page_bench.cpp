// The scans every page operation of the browser bridge makes, on a 1 MiB page of forms, links
// and text: each runs under the one lock that all browser operations share, so their time is
// the wait of every other browser request.
#include <benchmark/benchmark.h>

#include <string>

#include "browser/html_document.h"
#include "browser/snapshot.h"

namespace {

using namespace zelk::browser;

std::string large_page() {
  std::string html = "<html><head><title>Catalogue</title><style>p{color:red}</style></head><body>";
  for (int i = 0; html.size() < 1024 * 1024; ++i) {
    std::string n = std::to_string(i);
    html += "<div class=\"row item-" + n + "\"><h3>Item " + n +
            "</h3><p>Some description of item " + n +
            " with <b>bold</b> words.</p><a href=\"/item/" + n + "\">Open " + n +
            "</a><input name=\"qty-" + n + "\" value=\"1\"><button id=\"buy-" + n +
            "\">Buy</button></div>\n";
  }
  return html + "<input id=\"last\" value=\"x\"></body></html>";
}

const std::string& page() {
  static const std::string html = large_page();
  return html;
}

void BM_VisibleText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(html_to_text(page()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_VisibleText)->Unit(benchmark::kMillisecond);

void BM_Snapshot(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(parse_html_snapshot(page(), "Catalogue", "http://shop/", true));
  }
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

void BM_SelectLastElement(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(select_elements(page(), "#last"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_SelectLastElement)->Unit(benchmark::kMillisecond);

void BM_FillLastElement(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(set_element_attribute(page(), "#last", "value", "typed"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_FillLastElement)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
