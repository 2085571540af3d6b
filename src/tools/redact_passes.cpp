/*
 * Rewrites a copy of the text in a chain of passes, each reading what the one before it wrote:
 * bearer tokens, then "sk-" keys, then the value after each selected key word.
 * run_redaction_passes is the way in; the caller's selection may leave passes out but cannot
 * reorder them. A pass that finds something collects its result in a new string, copying the
 * stretches between matches as they stand, and puts it in place of its input at the end. The table
 * of key word forms is the only state that outlives a call.
 */
#include "tools/redact_passes.h"

#include "text/ascii.h"

namespace zelk::tools::detail {
namespace {

constexpr std::string_view kMask = "***REDACTED***";

// The next place at or after `from` where `text` holds `word` (lower case), A-Z folded.
std::size_t find_nocase(std::string_view text, std::string_view word, std::size_t from) {
  // Needed before the subtraction below, which would wrap round to a huge `last` for a word longer
  // than the text. `word` must not be empty, since word[0] is read.
  if (word.size() > text.size()) return std::string_view::npos;
  const std::size_t last = text.size() - word.size();
  for (std::size_t i = from; i <= last; ++i) {
    if (text::ascii_lower(text[i]) != word[0]) continue;
    std::size_t k = 1;
    while (k < word.size() && text::ascii_lower(text[i + k]) == word[k]) ++k;
    if (k == word.size()) return i;
  }
  return std::string_view::npos;
}

// The double quote is in the set so that a token inside a JSON string leaves the closing quote in
// place.
bool ends_bearer_token(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '"';
}

bool is_value_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Stopping at "," and "}" keeps the JSON around an unquoted value: only the value goes, not the
// member or brace after it.
bool ends_plain_value(char c) {
  return is_value_space(c) || c == ',' || c == '}';
}

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Each pass leaves `text` alone when it finds nothing, which is the common case.
void bearer_pass(std::string& text) {
  static constexpr std::string_view kWord = "bearer ";
  std::size_t m = find_nocase(text, kWord, 0);
  if (m == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (m != std::string::npos) {
    out.append(text, pos, m - pos);
    out += "Bearer ***REDACTED***";
    std::size_t end = m + kWord.size();
    while (end < text.size() && !ends_bearer_token(text[end])) ++end;
    pos = end;
    m = find_nocase(text, kWord, pos);
  }
  out.append(text, pos);
  text = std::move(out);
}

void sk_pass(std::string& text) {
  if (text.find("sk-") == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t m = text.find("sk-", pos);
    // A "sk-" that ends the text has no key behind it; the append after the loop copies it.
    if (m == std::string::npos || m + 3 >= text.size()) break;
    std::size_t end = m + 3;
    while (end < text.size() && is_key_char(text[end])) ++end;
    out.append(text, pos, m - pos);
    // The 12 counts the prefix: "sk-" with nine key characters is masked, with eight it stays as
    // it stands.
    if (end - m >= 12) {
      out += "sk-***REDACTED***";
    } else {
      out.append(text, m, end - m);
    }
    pos = end;
  }
  out.append(text, pos);
  text = std::move(out);
}

void key_word_pass(std::string& text, std::string_view form, bool& ran_off_end) {
  std::size_t m = find_nocase(text, form, 0);
  if (m == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + kMask.size());
  std::size_t pos = 0;
  while (m != std::string::npos) {
    std::size_t i = m + form.size();
    out.append(text, pos, i - pos);
    // Line breaks count as blanks here, so a value on the line below its key is masked too, and
    // the layout is kept.
    const std::size_t space_start = i;
    while (i < text.size() && is_value_space(text[i])) ++i;
    out.append(text, space_start, i - space_start);
    if (i == text.size()) ran_off_end = true;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
      const char quote = text[i];
      out += quote;
      out += kMask;
      const std::size_t close = text.find(quote, i + 1);
      if (close == std::string::npos) {
        // No closing quote: the rest of the text goes with the value.
        ran_off_end = true;
        text = std::move(out);
        return;
      }
      out += quote;
      // The search goes on behind the closing quote, so a key word inside the masked value is not
      // taken for another key.
      pos = close + 1;
    } else {
      // The mask is written even for an empty value: with the form "abc:", the text "abc:,"
      // becomes "abc:***REDACTED***,".
      out += kMask;
      while (i < text.size() && !ends_plain_value(text[i])) ++i;
      pos = i;
    }
    m = find_nocase(text, form, pos);
  }
  out.append(text, pos);
  text = std::move(out);
}

// The key word, in `quote` when one is given, followed by the separator. Appended piece by
// piece: g++ 12 at -O3 warns wrongly on the same text built with operator+.
std::string form_of(std::string_view word, char quote, char separator) {
  std::string form;
  form.reserve(word.size() + 3);
  if (quote != '\0') form.push_back(quote);
  form.append(word);
  if (quote != '\0') form.push_back(quote);
  form.push_back(separator);
  return form;
}

// Per key word, its six written forms in pass order: ":" then "=", each bare, in double and in
// single quotes.
const std::array<std::array<std::string, 6>, kRedactKeyWords.size()>& forms() {
  // Built once, on the first call; the language makes that step safe between threads, and the
  // table is only read afterwards.
  static const auto table = [] {
    std::array<std::array<std::string, 6>, kRedactKeyWords.size()> out;
    for (std::size_t k = 0; k < kRedactKeyWords.size(); ++k) {
      std::size_t n = 0;
      for (char separator : {':', '='}) {
        for (char quote : {'\0', '"', '\''}) {
          out[k][n++] = form_of(kRedactKeyWords[k], quote, separator);
        }
      }
    }
    return out;
  }();
  return table;
}

}  // namespace

std::string run_redaction_passes(std::string_view text, const PassSelection& selection,
                                 bool* ran_off_end) {
  std::string current(text);
  if (selection.bearer) bearer_pass(current);
  if (selection.sk_keys) sk_pass(current);
  bool off_end = false;
  for (std::size_t k = 0; k < kRedactKeyWords.size(); ++k) {
    if (!selection.key_words[k]) continue;
    // The bare form cannot match a quoted key, whose closing quote stands between word and
    // separator, hence the quoted forms.
    for (const std::string& form : forms()[k]) key_word_pass(current, form, off_end);
  }
  if (ran_off_end != nullptr) *ran_off_end = off_end;
  return current;
}

}  // namespace zelk::tools::detail
