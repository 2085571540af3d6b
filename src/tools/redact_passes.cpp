#include "tools/redact_passes.h"

#include "text/ascii.h"

namespace zelk::tools::detail {
namespace {

constexpr std::string_view kMask = "***REDACTED***";

bool ends_bearer_token(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '"';
}

bool is_value_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool ends_plain_value(char c) {
  return is_value_space(c) || c == ',' || c == '}';
}

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

std::string bearer_pass(std::string_view in) {
  static constexpr std::string_view kWord = "bearer ";
  const std::string lower = text::ascii_lower(in);
  std::string out;
  out.reserve(in.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t m = lower.find(kWord, pos);
    if (m == std::string::npos) break;
    out.append(in, pos, m - pos);
    out += "Bearer ***REDACTED***";
    std::size_t end = m + kWord.size();
    while (end < in.size() && !ends_bearer_token(in[end])) ++end;
    pos = end;
  }
  out.append(in, pos);
  return out;
}

std::string sk_pass(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t m = in.find("sk-", pos);
    if (m == std::string_view::npos || m + 3 >= in.size()) break;
    std::size_t end = m + 3;
    while (end < in.size() && is_key_char(in[end])) ++end;
    out.append(in, pos, m - pos);
    if (end - m >= 12) {
      out += "sk-***REDACTED***";
    } else {
      out.append(in, m, end - m);
    }
    pos = end;
  }
  out.append(in, pos);
  return out;
}

std::string key_word_pass(std::string_view in, std::string_view form, bool& ran_off_end) {
  const std::string lower = text::ascii_lower(in);
  std::string out;
  out.reserve(in.size() + kMask.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t m = lower.find(form, pos);
    if (m == std::string::npos) break;
    std::size_t i = m + form.size();
    out.append(in, pos, i - pos);
    const std::size_t space_start = i;
    while (i < in.size() && is_value_space(in[i])) ++i;
    out.append(in, space_start, i - space_start);
    if (i == in.size()) ran_off_end = true;
    if (i < in.size() && (in[i] == '"' || in[i] == '\'')) {
      const char quote = in[i];
      out += quote;
      out += kMask;
      const std::size_t close = in.find(quote, i + 1);
      if (close == std::string_view::npos) {
        // No closing quote: the rest of the text goes with the value.
        ran_off_end = true;
        return out;
      }
      out += quote;
      pos = close + 1;
    } else {
      out += kMask;
      while (i < in.size() && !ends_plain_value(in[i])) ++i;
      pos = i;
    }
  }
  out.append(in, pos);
  return out;
}

}  // namespace

std::string run_redaction_passes(std::string_view text, const PassSelection& selection,
                                 bool* ran_off_end) {
  std::string current(text);
  if (selection.bearer) current = bearer_pass(current);
  if (selection.sk_keys) current = sk_pass(current);
  bool off_end = false;
  for (std::size_t k = 0; k < kRedactKeyWords.size(); ++k) {
    if (!selection.key_words[k]) continue;
    const std::string_view word = kRedactKeyWords[k];
    for (char separator : {':', '='}) {
      const std::string forms[] = {std::string(word) + separator,
                                   "\"" + std::string(word) + "\"" + separator,
                                   "'" + std::string(word) + "'" + separator};
      for (const std::string& form : forms) current = key_word_pass(current, form, off_end);
    }
  }
  if (ran_off_end != nullptr) *ran_off_end = off_end;
  return current;
}

}  // namespace zelk::tools::detail
