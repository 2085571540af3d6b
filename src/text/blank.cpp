#include "text/blank.h"

#include "text/utf8.h"

namespace zelk::text {

std::optional<std::string> non_blank_text(std::optional<std::string> value) {
  if (!value || trim_whitespace(*value).empty()) return std::nullopt;
  return value;
}

}  // namespace zelk::text
