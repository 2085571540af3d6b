/*
 * Judges blankness on a trimmed result that is then discarded, so a kept value retains its outer
 * spaces.
 */
#include "text/blank.h"

#include "text/utf8.h"

namespace zelk::text {

bool is_blank(std::string_view text) {
  return trim_whitespace(text).empty();
}

std::optional<std::string> non_blank_text(std::optional<std::string> value) {
  if (!value || is_blank(*value)) return std::nullopt;
  return value;
}

}  // namespace zelk::text
