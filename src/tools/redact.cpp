// Tool output can run to megabytes while secrets in it are rare, so redact_secrets finds the
// lines that hold something a pass could act on and runs the passes on those lines alone,
// and only the passes whose word the lines contain. Neither shortcut changes the result:
// - No pass creates a match for itself or a later pass (every replacement text is made of
//   "*", "REDACTED", "Bearer", "sk-" and a copied quote), so a pass with no trigger in the
//   input has nothing to do.
// - A line break ends every bearer token, "sk-" run and unquoted value, so passes never act
//   across it; only a key word's value search (white space, or a quoted value) can run on, and
//   the passes report when it meets the end of the piece, which then grows until it does not.
#include "tools/redact.h"

#include <algorithm>

#include "text/utf8.h"
#include "tools/redact_passes.h"

namespace zelk::tools {
namespace {

using detail::PassSelection;

constexpr unsigned char lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool starts_with_nocase(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(static_cast<unsigned char>(s[at + i])) != static_cast<unsigned char>(word[i])) {
      return false;
    }
  }
  return true;
}

// The words whose presence makes a pass worth running. "access_token" and "client_secret"
// contain "token" and "secret".
bool trigger_at(std::string_view s, std::size_t i) {
  switch (lower(static_cast<unsigned char>(s[i]))) {
    case 'a':
      return starts_with_nocase(s, i, "api_key") || starts_with_nocase(s, i, "apikey") ||
             starts_with_nocase(s, i, "authorization");
    case 'b':
      return starts_with_nocase(s, i, "bearer ");
    case 'p':
      return starts_with_nocase(s, i, "password");
    case 's':
      return s.substr(i, 3) == "sk-" || starts_with_nocase(s, i, "secret");
    case 't':
      return starts_with_nocase(s, i, "token");
    default:
      return false;
  }
}

std::size_t next_trigger(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (trigger_at(s, i)) return i;
  }
  return std::string_view::npos;
}

bool contains_nocase(std::string_view s, std::string_view word) {
  if (word.size() > s.size()) return false;
  for (std::size_t i = 0; i + word.size() <= s.size(); ++i) {
    if (starts_with_nocase(s, i, word)) return true;
  }
  return false;
}

PassSelection passes_for(std::string_view piece) {
  PassSelection sel;
  sel.bearer = contains_nocase(piece, "bearer ");
  sel.sk_keys = piece.find("sk-") != std::string_view::npos;
  for (std::size_t k = 0; k < detail::kRedactKeyWords.size(); ++k) {
    sel.key_words[k] = contains_nocase(piece, detail::kRedactKeyWords[k]);
  }
  return sel;
}

// The index just past the line break that ends the line holding `at`, or the text's end.
std::size_t line_end(std::string_view s, std::size_t at) {
  if (at >= s.size()) return s.size();
  const std::size_t nl = s.find('\n', at);
  return nl == std::string_view::npos ? s.size() : nl + 1;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  while (copied < text.size()) {
    const std::size_t trigger = next_trigger(text, copied);
    if (trigger == std::string_view::npos) break;
    // The piece starts at the start of the trigger's line: what precedes it on the line holds
    // no trigger and the line before ended cleanly.
    const std::size_t line_break = text.rfind('\n', trigger);
    const std::size_t start =
        line_break == std::string_view::npos ? copied : std::max(copied, line_break + 1);
    out.append(text, copied, start - copied);
    std::size_t end = line_end(text, trigger);
    while (true) {
      const std::string_view piece = text.substr(start, end - start);
      bool ran_off_end = false;
      std::string redacted = detail::run_redaction_passes(piece, passes_for(piece), &ran_off_end);
      if (!ran_off_end || end == text.size()) {
        out += redacted;
        break;
      }
      // A value runs past the piece: take at least as much again, to whole lines.
      end = line_end(text, end + (end - start));
    }
    copied = end;
  }
  out.append(text, copied);
  return out;
}

std::string redact_and_clip(std::string_view text, std::size_t max_chars) {
  std::string redacted = redact_secrets(text);
  const std::string_view kept = text::take_chars(redacted, max_chars);
  if (kept.size() == redacted.size()) return redacted;
  std::string out(kept);
  out += "\xE2\x80\xA6";
  return out;
}

}  // namespace zelk::tools
