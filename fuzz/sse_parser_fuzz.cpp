// libFuzzer target for the event-stream line reader (built by scripts/fuzz). The first byte
// picks the vocabulary; the rest is cut into lines. A line gives nothing, Done, or a delta
// carrying at least one field; never an error. The direct reader of OpenAI-style deltas
// answers, whenever it answers, exactly what the tree reader answers for the same text.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "fail.h"
#include "provider/sse.h"
#include "provider/sse_delta.h"
#include "text/utf8.h"

namespace {

void check_direct_reader(std::string_view line) {
  line = zelk::text::trim_whitespace(line);
  if (!line.starts_with("data:")) return;
  const std::string_view text = zelk::text::trim_whitespace(line.substr(5));
  const auto direct = zelk::provider::read_openai_delta(text);
  if (!direct) return;  // left to the tree reader
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  const auto tree = doc.is_discarded() ? std::nullopt : zelk::provider::openai_event(doc);
  if (*direct != tree) zelk::fuzzing::fail("the direct delta reader differs from the tree", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool anthropic = (data[0] & 1) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!anthropic) check_direct_reader(line);
    auto event = zelk::provider::parse_sse_event(anthropic, line);
    if (!event) continue;
    if (std::holds_alternative<zelk::provider::ProviderError>(*event)) std::abort();
    if (const auto* d = std::get_if<zelk::provider::StreamDelta>(&*event)) {
      if (!d->usage && !d->content && !d->reasoning && !d->tool_calls && !d->finish_reason)
        std::abort();
    }
  }
  return 0;
}
