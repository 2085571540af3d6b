#include "text/secret_words.h"

#include <algorithm>
#include <utility>

#include "text/ascii.h"

namespace zelk::text {
namespace {

constexpr std::array<std::string_view, 10> kSecretLastWords = {
    "password", "passwords",     "passwd", "passphrase", "secret",
    "secrets",  "authorization", "token",  "cookie",     "apikey"};
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSecretLastPairs = {{
    {"api", "key"},
    {"access", "key"},
    {"secret", "key"},
    {"private", "key"},
}};
constexpr std::array<std::string_view, 2> kSecretAfterAnotherWord = {"pass", "pwd"};

bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// `key` without a number at its end, and the "_" or "-" before that number.
std::string_view without_number(std::string_view key) {
  std::size_t end = key.size();
  while (end > 0 && is_digit(key[end - 1])) --end;
  if (end == key.size()) return key;
  if (end > 0 && (key[end - 1] == '_' || key[end - 1] == '-')) --end;
  return key.substr(0, end);
}

// The last two words of a key, split at every mark and where camel case starts a word:
// "XApiKey" and "DBPass" end in Api Key and DB Pass. Found in one pass without allocating:
// masking asks at every separator of a long output.
struct LastWords {
  std::string_view before;  // empty when the key has one word
  std::string_view last;    // empty when it has none
};

LastWords last_words(std::string_view key) {
  LastWords found;
  std::size_t start = 0;
  bool open = false;
  const auto close = [&](std::size_t end) {
    if (!open) return;
    found.before = found.last;
    found.last = key.substr(start, end - start);
    open = false;
  };
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (!is_lower(c) && !is_upper(c) && !is_digit(c)) {
      close(i);
      continue;
    }
    if (open && is_upper(c)) {
      const char before = key[i - 1];
      const bool next_lower = i + 1 < key.size() && is_lower(key[i + 1]);
      if (is_lower(before) || is_digit(before) || (is_upper(before) && next_lower)) close(i);
    }
    if (!open) {
      start = i;
      open = true;
    }
  }
  close(key.size());
  return found;
}

bool ends_with_nocase(std::string_view text, std::string_view word) {
  return text.size() >= word.size() &&
         ascii_equals_nocase(text.substr(text.size() - word.size()), word);
}

bool holds(const auto& list, std::string_view word) {
  return std::ranges::any_of(list,
                             [&](std::string_view w) { return ascii_equals_nocase(w, word); });
}

}  // namespace

bool is_secret_key(std::string_view key) {
  const std::string_view stem = without_number(key);
  if (std::ranges::any_of(kSecretKeyWords,
                          [&](std::string_view word) { return ends_with_nocase(stem, word); })) {
    return true;
  }
  const LastWords words = last_words(stem);
  if (words.last.empty()) return false;
  if (holds(kSecretLastWords, words.last)) return true;
  if (words.before.empty()) return false;
  if (holds(kSecretAfterAnotherWord, words.last)) return true;
  return std::ranges::any_of(kSecretLastPairs, [&](const auto& pair) {
    return ascii_equals_nocase(pair.first, words.before) &&
           ascii_equals_nocase(pair.second, words.last);
  });
}

bool is_authorization_key(std::string_view key) {
  return ascii_equals_nocase(last_words(without_number(key)).last, "authorization");
}

}  // namespace zelk::text
