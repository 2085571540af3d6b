// libFuzzer target for the model's event stream (built by scripts/fuzz): the body framed into
// events by the stream's own framer, from pieces as they arrive, and each event's data read.
// The first byte picks the vocabulary (bit 0) and small limits on a line and an event's data
// (bit 1); the rest is the body. However the body is cut into pieces, it gives the same
// events, and past a limit the same error after them; no event's data is longer than the
// limit. An event gives nothing, Done, or a delta carrying at least one field; never an
// error. The direct reader of OpenAI-style deltas answers, whenever
// it answers, exactly what the tree reader answers for the same text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fail.h"
#include "piece_sizes.h"
#include "provider/sse.h"
#include "provider/sse_delta.h"
#include "provider/sse_framing.h"
#include "text/utf8.h"

namespace {

using zelk::fuzzing::fail;
using Events = std::vector<std::string>;

void check_direct_reader(std::string_view data) {
  const std::string_view text = zelk::text::trim_whitespace(data);
  const auto direct = zelk::provider::read_openai_delta(text);
  if (!direct) return;  // left to the tree reader
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  const auto tree = doc.is_discarded() ? std::nullopt : zelk::provider::openai_event(doc);
  if (*direct != tree) fail("the direct delta reader differs from the tree", text);
}

struct Framed {
  Events events;
  std::string error;
  bool operator==(const Framed&) const = default;
};

Framed framed(std::string_view body, const std::vector<std::size_t>& sizes,
              zelk::provider::SseLimits limits) {
  zelk::provider::SseFramer framer(limits);
  Framed out;
  std::size_t at = 0;
  for (std::size_t i = 0; at < body.size(); ++i) {
    const std::size_t size = std::min(sizes[i % sizes.size()], body.size() - at);
    if (auto fed = framer.feed(body.substr(at, size), out.events); !fed) {
      out.error = fed.error();
      break;
    }
    at += size;
  }
  framer.finish(out.events);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool anthropic = (data[0] & 1) != 0;
  const auto limits =
      (data[0] & 2) != 0 ? zelk::provider::SseLimits{48, 96} : zelk::provider::SseLimits{};
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const Framed whole = framed(body, {std::max<std::size_t>(body.size(), 1)}, limits);
  if (framed(body, {1}, limits) != whole) fail("one-byte pieces frame other events", body);
  if (framed(body, zelk::fuzzing::piece_sizes_of(body, 16, 7, 512), limits) != whole)
    fail("pieces frame other events", body);
  for (const std::string& event : whole.events) {
    const bool replaced = event.find("\xEF\xBF\xBD") != std::string::npos;
    if (!replaced && event.size() > limits.event_bytes) fail("an event past the limit", event);
    if (!zelk::text::is_valid_utf8(event)) fail("event data not UTF-8", event);
    if (!anthropic) check_direct_reader(event);
    auto read = zelk::provider::parse_sse_data(anthropic, event);
    if (!read) continue;
    if (std::holds_alternative<zelk::provider::ProviderError>(*read)) fail("an error", event);
    if (const auto* d = std::get_if<zelk::provider::StreamDelta>(&*read)) {
      if (!d->usage && !d->content && !d->reasoning && !d->tool_calls && !d->finish_reason)
        fail("an empty delta", event);
    }
  }
  return 0;
}
