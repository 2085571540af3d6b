/*
 * Offers a substring test and a splitter whose pieces are views into the caller's text, which must
 * outlive them. The splitter alternates between skipping white space and stepping over whole UTF-8
 * sequences.
 */
#include "membership/text_scan.h"

#include <algorithm>

#include "text/utf8.h"

namespace zelk::membership {
namespace {

// Bytes of the UTF-8 sequence a lead byte announces; 1 for a stray byte.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  // Continuation bytes and 0xC0 or 0xC1 fall through to a length of 1, so a scan still advances.
  if (lead >= 0xC2) return 2;
  return 1;
}

bool whitespace_at(std::string_view rest) {
  return text::trim_whitespace_start(rest).size() < rest.size();
}

}  // namespace

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

std::vector<std::string_view> split_on_whitespace(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::string_view rest = text::trim_whitespace_start(s.substr(i));
    i = s.size() - rest.size();
    if (rest.empty()) break;
    std::size_t end = i;
    while (end < s.size() && !whitespace_at(s.substr(end))) {
      // Clamped for a sequence cut off at the end: a final 0xE2 announces 3 bytes but advances 1.
      end += std::min(sequence_length(static_cast<unsigned char>(s[end])), s.size() - end);
    }
    pieces.push_back(s.substr(i, end - i));
    i = end;
  }
  return pieces;
}

}  // namespace zelk::membership
