#include "text/html_text.h"

#include <algorithm>

#include "text/utf8.h"

namespace zelk::text {
namespace {

char32_t ascii_lower(char32_t c) {
  return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c;
}

// Whether `page` holds `lowered` at `at`, ASCII letters compared without case.
bool lowered_at(const std::u32string& page, std::size_t at, std::u32string_view lowered) {
  if (at + lowered.size() > page.size()) return false;
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (ascii_lower(page[at + i]) != lowered[i]) return false;
  }
  return true;
}

// Just past the next `lowered` at or after `from`, or npos.
std::size_t past_next(const std::u32string& page, std::size_t from, std::u32string_view lowered) {
  for (std::size_t at = from; at + lowered.size() <= page.size(); ++at) {
    if (lowered_at(page, at, lowered)) return at + lowered.size();
  }
  return std::u32string::npos;
}

// Where the text goes on after the tag or block that starts at `at`; npos when no ">"
// follows at all. A closing text once found missing is missing for the rest of the page, so
// it is not looked for again: a page of unclosed "<script" tags stays one pass.
class MarkupSkipper {
 public:
  explicit MarkupSkipper(const std::u32string& page) : page_(page) {}

  std::size_t skip(std::size_t at) {
    std::size_t next = npos;
    if (lowered_at(page_, at, U"<!--")) {
      next = find(at + 4, U"-->", comment_missing_);
    } else if (lowered_at(page_, at, U"<script")) {
      next = find(at, U"</script>", script_missing_);
    } else if (lowered_at(page_, at, U"<style")) {
      next = find(at, U"</style>", style_missing_);
    }
    if (next == npos) next = past_next(page_, at, U">");
    return next;
  }

 private:
  static constexpr auto npos = std::u32string::npos;

  std::size_t find(std::size_t from, std::u32string_view lowered, bool& missing) {
    if (missing) return npos;
    const std::size_t next = past_next(page_, from, lowered);
    missing = next == npos;
    return next;
  }

  const std::u32string& page_;
  bool comment_missing_ = false;
  bool script_missing_ = false;
  bool style_missing_ = false;
};

}  // namespace

std::string strip_html_for_docs(std::string_view html, std::size_t max_chars) {
  const std::u32string page = to_code_points(html);
  std::string out;
  out.reserve(std::min(max_chars * 2, html.size()));
  std::size_t chars = 0;
  bool pending_space = false;
  MarkupSkipper markup(page);
  std::size_t at = 0;
  while (at < page.size() && chars < max_chars) {
    const char32_t c = page[at];
    if (c == U'<') {
      at = markup.skip(at);
      if (at == std::u32string::npos) break;
      pending_space = true;
      continue;
    }
    if (is_white_space(c)) {
      if (!out.empty()) pending_space = true;
    } else {
      if (pending_space) {
        out += ' ';
        ++chars;
        pending_space = false;
      }
      append_utf8(out, c);
      ++chars;
    }
    ++at;
  }
  // A space and a character may both land on the last place.
  return std::string(trim_whitespace(take_chars(out, max_chars)));
}

}  // namespace zelk::text
