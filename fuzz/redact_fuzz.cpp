// libFuzzer target for the secret redaction (built by scripts/fuzz). The line-wise path must
// give exactly what every pass over the whole text gives; the clip must keep its promise; the
// name parser and the word trimmer take the same bytes. The first byte picks the clip length.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/utf8.h"
#include "tools/names.h"
#include "tools/redact.h"
#include "tools/redact_passes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t max_chars = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string fast = zelk::tools::redact_secrets(text);
  if (fast != zelk::tools::detail::run_redaction_passes(text, {})) std::abort();

  const std::string clipped = zelk::tools::redact_and_clip(text, max_chars);
  const std::size_t chars = zelk::text::count_chars(fast);
  if (chars <= max_chars ? clipped != fast
                         : zelk::text::count_chars(clipped) != max_chars + 1 ||
                               !clipped.ends_with("\xE2\x80\xA6")) {
    std::abort();
  }

  if (auto tool = zelk::tools::parse_tool_name(text)) {
    if (zelk::tools::tool_name_as_str(*tool).empty()) std::abort();
  }
  const std::string_view trimmed = zelk::tools::trim_word_punctuation(text);
  if (trimmed.size() > text.size()) std::abort();
  return 0;
}
