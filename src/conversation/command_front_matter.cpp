/*
 * Separates a command file's header values from its body and derives a description from a body.
 * Both functions cut text with one split helper whose pieces are views, valid only while the
 * caller's text is.
 */
#include "conversation/command_front_matter.h"

#include <vector>

#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::conversation {
namespace {

// Yields at least one piece, even for empty text, so pieces[0] can be read unchecked below. A
// trailing separator gives an empty last piece: "a\n" becomes "a" and "".
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + separator.size());
  }
}

std::string_view unquoted(std::string_view value) {
  // The size check keeps a lone quote character, which is its own front and back, from counting as
  // a pair.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

bool has_plain_line(std::string_view paragraph) {
  for (std::string_view line : split(paragraph, "\n")) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view t = text::trim_whitespace(line);
    if (!t.empty() && !t.starts_with('#')) return true;
  }
  return false;
}

}  // namespace

CommandFileParts split_command_front_matter(std::string_view text) {
  const auto pieces = split(text, "\n");
  if (text::trim_whitespace(pieces[0]) != "---") return {{}, std::string(text)};
  std::map<std::string, std::string> values;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view piece = text::trim_whitespace(pieces[i]);
    if (piece == "---") {
      std::string body;
      // Newlines go only between pieces, which restores the body exactly, its final newline
      // included.
      for (std::size_t j = i + 1; j < pieces.size(); ++j) {
        if (j > i + 1) body += '\n';
        body += pieces[j];
      }
      return {std::move(values), std::move(body)};
    }
    // Only the first colon separates, so "a: b:c" stores "b:c" under "a".
    const auto colon = piece.find(':');
    if (piece.empty() || colon == std::string_view::npos) continue;
    values[text::ascii_lower(text::trim_whitespace(piece.substr(0, colon)))] =
        std::string(unquoted(text::trim_whitespace(piece.substr(colon + 1))));
  }
  // Never closed: not front matter after all.
  return {{}, std::string(text)};
}

std::string derive_command_description(std::string_view body) {
  for (const std::string_view paragraph : split(body, "\n\n")) {
    std::string without_hashes;
    for (const char c : paragraph) {
      if (c != '#') without_hashes += c;
    }
    const std::string_view kept = text::trim_whitespace(without_hashes);
    // A lone "# Title" still has text once its hashes are gone but no plain line, so it is passed
    // over. "# Title\nDoes x" is kept whole as "Title\nDoes x".
    if (!kept.empty() && has_plain_line(paragraph)) return std::string(kept);
  }
  return {};
}

}  // namespace zelk::conversation
