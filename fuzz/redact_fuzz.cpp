// libFuzzer target for the secret redaction (built by scripts/fuzz). A head of the text must
// mask as the whole text does up to the lookahead before its masked end, the safe head must
// lie within the head, and the clip must keep its promise; the name parser and the word
// trimmer take the same bytes. The first byte picks the clip length, the second where the
// head ends.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/utf8.h"
#include "tools/names.h"
#include "tools/redact.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t max_chars = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  const std::string fast = zelk::tools::redact_secrets(text);
  const std::size_t cut = text.size() * data[1] / 255;
  const std::string head = zelk::tools::redact_secrets(text.substr(0, cut));
  if (head.size() > zelk::tools::kRedactLookahead) {
    const std::size_t settled = head.size() - zelk::tools::kRedactLookahead;
    if (head.compare(0, settled, fast, 0, settled) != 0) std::abort();
  }
  if (zelk::tools::redaction_safe_head(text.substr(0, cut)) > cut) std::abort();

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
