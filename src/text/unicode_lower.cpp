#include "text/unicode_lower.h"

#include <locale.h>
#include <wctype.h>

#include "text/utf8.h"

namespace zelk::text {
namespace {

// glibc's C.UTF-8 carries the full Unicode case tables; the global locale may be plain C.
locale_t utf8_case_locale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return locale;
}

}  // namespace

std::string unicode_lower(std::string_view utf8) {
  const locale_t locale = utf8_case_locale();
  std::string out;
  out.reserve(utf8.size());
  for (char32_t c : to_code_points(utf8)) {
    if (locale != nullptr) {
      c = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale));
    } else if (c < 0x80) {
      c = static_cast<char32_t>(::towlower(static_cast<wint_t>(c)));
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace zelk::text
