#include "prompt/call_expressions.h"

#include <limits>

#include "prompt/white_space.h"

namespace zelk::prompt {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

bool is_identifier_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::size_t identifier_end(std::string_view text, std::size_t at) {
  while (at < text.size() && is_identifier_byte(text[at])) ++at;
  return at;
}

std::optional<std::size_t> open_paren_after(std::string_view text, std::size_t name_end) {
  // "The first ( after the name, with only white space before it" is the same as the
  // character after the white space being "(", and that needs no search of the rest.
  const std::size_t at = skip_white_space(text, name_end);
  if (at < text.size() && text[at] == '(') return at;
  return std::nullopt;
}

std::optional<std::size_t> scan_close_paren(std::string_view text, std::size_t open) {
  std::size_t depth = 1;
  char quote = 0;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> ParenMatcher::close_of(std::size_t open) {
  if (!built_) {
    if (auto close = scan_close_paren(text_, open)) return close;
    // Texts past the table's reach keep scanning; replies are nowhere near 4 GiB.
    if (text_.size() >= kNone - 2) return std::nullopt;
    build_table();
  }
  const std::uint32_t after = after_close_[open + 1];
  if (after == kNone) return std::nullopt;
  return after - 1;
}

void ParenMatcher::build_table() {
  // Scans that start outside quotes agree from every position on where they stand (the
  // quotes they see end in the same places), so one answer per position serves all
  // openings: a ")" ends the scan, a "(" continues after its own close, a quote continues
  // after its closing quote. The close of the quote starting at i + 1 is carried along
  // backwards, per quote kind, instead of being kept for every position.
  const std::size_t n = text_.size();
  after_close_.assign(n + 1, kNone);
  // Where a quoted stretch running from i (already inside it) ends, for i + 1 and i + 2.
  std::uint32_t single_next = kNone, single_next2 = kNone;
  std::uint32_t double_next = kNone, double_next2 = kNone;
  for (std::size_t k = n; k-- > 0;) {
    const char c = text_[k];
    const auto i = static_cast<std::uint32_t>(k);
    if (c == ')') {
      after_close_[k] = i + 1;
    } else if (c == '(') {
      const std::uint32_t inner = after_close_[k + 1];
      after_close_[k] = inner == kNone ? kNone : after_close_[inner];
    } else if (c == '\'' || c == '"') {
      const std::uint32_t end = c == '\'' ? single_next : double_next;
      after_close_[k] = end == kNone ? kNone : after_close_[end + 1];
    } else {
      after_close_[k] = after_close_[k + 1];
    }
    // Now the quote ends as seen from k itself.
    const std::uint32_t single_here = c == '\\' ? single_next2 : c == '\'' ? i : single_next;
    const std::uint32_t double_here = c == '\\' ? double_next2 : c == '"' ? i : double_next;
    single_next2 = single_next;
    single_next = single_here;
    double_next2 = double_next;
    double_next = double_here;
  }
  built_ = true;
}

}  // namespace zelk::prompt
