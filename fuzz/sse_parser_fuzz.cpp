// libFuzzer target for the event-stream line reader (built by scripts/fuzz). The first byte
// picks the vocabulary; the rest is cut into lines. A line gives nothing, Done, or a delta
// carrying at least one field; never an error.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "provider/sse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool anthropic = (data[0] & 1) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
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
