// browser_navigate then browser_snapshot of a 2 MiB page with 5,000 links, through the whole
// program, beside a bare libcurl GET of the same page from the same loopback server in the
// same run, as a ratio. The program's figure holds the fetch, the page's visible text and
// title, the snapshot scan and the JSON of both replies (the snapshot carries the page), up to
// the arrival of each reply line: the test support's own copy and parse of the 2 MB reply into a
// value tree is the client's work, like the byte count on the curl side, and is shown apart.
#include <curl/curl.h>

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/bench_host.h"
#include "support/fake_provider.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/ratio_line.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_between;

namespace {

constexpr int kRounds = 7;
constexpr int kLinks = 5000;
constexpr std::size_t kPageBytes = 2 * 1024 * 1024;

std::string links_page() {
  std::string html = "<html><head><title>Links</title></head><body>\n";
  for (int i = 0; i < kLinks; ++i) {
    const std::string n = std::to_string(i);
    html += "<p>Row " + n + " <a href=\"/item/" + n + "\">Item " + n + "</a></p>\n";
  }
  // Filler text to the page size, in paragraphs without elements to list.
  const std::string filler = "<p>Plain words that only the visible text reads.</p>\n";
  while (html.size() + filler.size() < kPageBytes - 16) html += filler;
  return html + "</body></html>";
}

std::size_t count_bytes(char*, std::size_t size, std::size_t n, void* read) {
  *static_cast<std::size_t*>(read) += size * n;
  return size * n;
}

double bare_get_ms(const std::string& url, std::size_t expected) {
  CURL* c = curl_easy_init();
  std::size_t read = 0;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, count_bytes);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &read);
  const auto start = Clock::now();
  curl_easy_perform(c);
  const double ms = ms_between(start, Clock::now());
  curl_easy_cleanup(c);
  if (read != expected) {
    std::fprintf(stderr, "bare GET read %zu bytes of %zu\n", read, expected);
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string page = links_page();
  zelk::testing::TempFolder root;
  zelk::testing::FakeProvider server;
  // The last script repeats: every request gets the page.
  server.push(zelk::testing::ProviderScript::reply(200, page, "text/html"));
  // Stamps the arrival of every response line, before the test support parses it; calls are
  // made one at a time, so after a call the stamp is that of its reply.
  std::mutex arrival_mutex;
  Clock::time_point last_reply;
  auto options = zelk::bench::host_options_in(root.path());
  options.line_observer = [&](std::string_view line) {
    if (!line.starts_with("{\"id\":")) return;
    std::lock_guard lock(arrival_mutex);
    last_reply = Clock::now();
  };
  zelk::testing::HostProcess host(options);
  const std::string url = server.base_url() + "/links";
  auto reply_arrival = [&] {
    std::lock_guard lock(arrival_mutex);
    return last_reply;
  };

  std::vector<double> bare, navigate, snapshot, host_total, parsed_total;
  // Each round's own ratios: the load of a shared machine moves both sides of a round alike.
  std::vector<double> host_ratio, parsed_ratio;
  for (int i = 0; i < kRounds; ++i) {
    bare.push_back(bare_get_ms(url, page.size()));

    const auto start = Clock::now();
    zelk::bench::must(host, "browser_navigate", {{"url", url}});
    const auto navigated = reply_arrival();
    const auto navigate_parsed = Clock::now();
    const auto snap = zelk::bench::must(host, "browser_snapshot", {{"interactive", true}});
    const auto end = reply_arrival();
    const auto parsed = Clock::now();
    // 200 listed elements at most, each with a reference.
    if (snap["refs"].size() != 200u) {
      std::fprintf(stderr, "unexpected snapshot: %zu refs\n", snap["refs"].size());
      return 1;
    }
    navigate.push_back(ms_between(start, navigated));
    snapshot.push_back(ms_between(navigate_parsed, end));
    host_total.push_back(ms_between(start, navigated) + ms_between(navigate_parsed, end));
    parsed_total.push_back(ms_between(start, parsed));
    host_ratio.push_back(host_total.back() / bare.back());
    parsed_ratio.push_back(parsed_total.back() / bare.back());
  }
  zelk::bench::stop(host);

  std::printf("browser_page_bytes %zu\n", page.size());
  std::printf("browser_2mib_bare_curl_get_ms %.2f\n", median(bare));
  std::printf("browser_2mib_navigate_ms %.2f\n", median(navigate));
  std::printf("browser_2mib_snapshot_ms %.2f\n", median(snapshot));
  std::printf("browser_2mib_navigate_snapshot_ms %.2f\n", median(host_total));
  std::printf("browser_2mib_navigate_snapshot_parsed_ms %.2f\n", median(parsed_total));
  zelk::bench::print_ratio("browser_2mib_navigate_snapshot_to_curl_ratio", median(host_ratio),
                           {"host", median(host_total)}, {"curl", median(bare)});
  zelk::bench::print_ratio("browser_2mib_navigate_snapshot_parsed_to_curl_ratio",
                           median(parsed_ratio), {"host", median(parsed_total)},
                           {"curl", median(bare)});
  curl_global_cleanup();
  return 0;
}
