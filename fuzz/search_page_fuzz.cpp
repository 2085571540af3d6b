// libFuzzer target for the fallback web search's reader of the engine's result page (built
// by scripts/fuzz). The first byte picks how many hits are asked for (0 to 15); the rest is
// the page. At most that many hits come back, in page order, each a distinct link the page
// holds as `href="http..."`, none on the engine's own domain, with a title that is valid
// UTF-8 and not empty.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fail.h"
#include "membership/endpoints.h"
#include "membership/search_readers.h"
#include "text/utf8.h"

namespace {

using zelk::fuzzing::fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = data[0] % 16;
  const std::string_view html(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto hits = zelk::membership::parse_lite_search_results(html, limit);
  if (hits.size() > limit) fail("more hits than asked", html);

  const std::string page = zelk::text::decode_utf8_lossy(html);
  const std::string own = zelk::membership::endpoints().search_domain;
  std::set<std::string> seen;
  std::size_t after = 0;
  for (const auto& hit : hits) {
    if (!hit.url.starts_with("http")) fail("a hit that is no web address", hit.url);
    if (!own.empty() && hit.url.find(own) != std::string::npos)
      fail("the engine's own link", hit.url);
    if (!seen.insert(hit.url).second) fail("a hit given twice", hit.url);
    if (hit.title.empty() || !zelk::text::is_valid_utf8(hit.title)) fail("a bad title", hit.title);
    if (hit.snippet) fail("a page hit with a snippet", *hit.snippet);
    const std::size_t at = page.find("href=\"" + hit.url + "\"", after);
    if (at == std::string::npos) fail("a hit not linked in page order", hit.url);
    after = at + 1;
  }
  return 0;
}
