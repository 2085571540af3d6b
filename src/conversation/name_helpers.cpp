/*
 * Maps text to a restricted character set and splits comma lists. Both name functions run through
 * map_chars and differ only in the bytes they keep and the replacement they use. They append to
 * `out` without clearing it, so a caller can build a name up from several parts.
 */
#include "conversation/name_helpers.h"

namespace zelk::conversation {
namespace {

bool ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool utf8_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Calls `put(c)` for an ASCII byte and `put_other()` once per other code point; stray
// continuation bytes each count as one character so that no input is silently dropped.
template <typename Keep>
void map_chars(std::string_view text, std::string& out, Keep keep, char replacement) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(keep(c) ? static_cast<char>(c) : replacement);
      ++i;
      continue;
    }
    out.push_back(replacement);
    ++i;
    // A lead byte takes its continuation bytes with it, so the whole character leaves one
    // replacement: slugify_dash turns "Café 1" into "Caf--1", one dash for "é" and one for the
    // space.
    if (c >= 0xC0) {
      while (i < text.size() && utf8_continuation(static_cast<unsigned char>(text[i]))) ++i;
    }
  }
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

void slugify_dash(std::string_view text, std::string& out) {
  map_chars(text, out, ascii_alnum, '-');
}

void sanitize_tool_dir_name(std::string_view text, std::string& out) {
  map_chars(
      text, out, [](unsigned char c) { return ascii_alnum(c) || c == '_' || c == '-' || c == '.'; },
      '_');
}

std::vector<std::string> split_template_list(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // `start` may equal the size: after the trailing comma of "a,b," it is 4, substr(4) is a valid
  // empty piece, and the loop ends at the npos test with "a" and "b".
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    auto piece = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && is_space(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}

std::string poisoned_lock_error() {
  return "poisoned lock: another task failed inside";
}

}  // namespace zelk::conversation
