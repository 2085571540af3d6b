#include "text/secret_words.h"

#include <algorithm>
#include <utility>

#include "text/ascii.h"

namespace zelk::text {
namespace {

constexpr std::array<std::string_view, 13> kSecretLastWords = {
    "password", "passwords", "passwd", "passphrase",  "secret",      "secrets", "authorization",
    "token",    "cookie",    "apikey", "credential", "credentials", "dsn"};
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kSecretLastPairs = {{
    {"pass", "word"},
    {"pass", "phrase"},
    {"api", "key"},
    {"access", "key"},
    {"secret", "key"},
    {"private", "key"},
    {"app", "key"},
    {"encryption", "key"},
    {"signing", "key"},
    {"master", "key"},
    {"account", "key"},
    {"client", "key"},
    {"session", "key"},
    {"auth", "key"},
    {"license", "key"},
    {"key", "data"},
}};
constexpr std::array<std::string_view, 6> kSecretAfterAnotherWord = {"pass", "pwd", "pw",
                                                                     "sk",   "pat", "auth"};
// Words that make a count or a flag of the pass after them: "tests_pass: 12", "all_pass".
constexpr std::array<std::string_view, 9> kCountWords = {
    "all", "test", "tests", "num", "total", "max", "min", "first", "by"};
// Alone, these name a secret only where no test report or folder can stand.
constexpr std::array<std::string_view, 3> kSecretAloneInObjects = {"pass", "pwd", "auth"};
constexpr std::array<std::string_view, 3> kSecretInQueries = {"key", "sig", "signature"};
constexpr std::array<std::string_view, 11> kFlagValues = {
    "true", "false", "yes", "no", "on", "off", "null", "none", "nil", "~", "undefined"};

bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// `key` without a number or a version at its end ("2", "_2", "V2", "_v2"), and the "_" or
// "-" before it.
std::string_view without_number(std::string_view key) {
  std::size_t end = key.size();
  while (end > 0 && is_digit(key[end - 1])) --end;
  if (end == key.size()) return key;
  if (end > 1 && (key[end - 1] == 'v' || key[end - 1] == 'V') &&
      (key[end - 2] == '_' || key[end - 2] == '-' || is_lower(key[end - 2]) ||
       (key[end - 1] == 'V' && is_upper(key[end - 2])))) {
    --end;
  }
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

// The last bytes of a text in lower case, as many as the longest word of the vocabulary
// has: every word is compared with it as plain bytes. Masking asks at every separator.
class LowerTail {
 public:
  explicit LowerTail(std::string_view text) {
    const std::string_view tail = text.substr(text.size() - std::min(text.size(), kLongest));
    for (std::size_t i = 0; i < tail.size(); ++i) bytes_[i] = ascii_lower(tail[i]);
    size_ = tail.size();
    whole_ = tail.size() == text.size();
  }
  std::string_view view() const { return {bytes_.data(), size_}; }
  bool ends_with(std::string_view word) const { return view().ends_with(word); }
  // Whether the whole text is `word`.
  bool is(std::string_view word) const { return whole_ && view() == word; }

 private:
  static constexpr std::size_t kLongest = 16;
  std::array<char, kLongest> bytes_{};
  std::size_t size_ = 0;
  bool whole_ = false;
};

bool is_one_of(const auto& list, const LowerTail& word) {
  return std::ranges::any_of(list, [&](std::string_view w) { return word.is(w); });
}

bool holds(const auto& list, std::string_view word) {
  return is_one_of(list, LowerTail(word));
}

// A word that starts a key with a mark before it names a secret after that mark: "_auth".
bool after_a_mark(std::string_view key, std::string_view word) {
  return key.size() > word.size() && !is_lower(key[key.size() - word.size() - 1]) &&
         !is_upper(key[key.size() - word.size() - 1]) &&
         !is_digit(key[key.size() - word.size() - 1]);
}

}  // namespace

bool is_secret_key(std::string_view key, KeyPlace place) {
  const std::string_view stem = without_number(key);
  const LowerTail tail(stem);
  if (std::ranges::any_of(kSecretKeyWords,
                          [&](std::string_view word) { return tail.ends_with(word); })) {
    return true;
  }
  const LastWords words = last_words(stem);
  if (words.last.empty()) return false;
  const LowerTail last(words.last);
  if (is_one_of(kSecretLastWords, last)) return true;
  const LowerTail before(words.before);
  const bool counted = is_one_of(kCountWords, before);
  if (place != KeyPlace::text && !counted) {
    if (is_one_of(kSecretAloneInObjects, last) || tail.ends_with("pwd")) return true;
    if (place == KeyPlace::query && is_one_of(kSecretInQueries, last)) return true;
  }
  if (words.before.empty()) {
    return is_one_of(kSecretAfterAnotherWord, last) && after_a_mark(stem, words.last);
  }
  if (is_one_of(kSecretAfterAnotherWord, last)) return !counted;
  return std::ranges::any_of(kSecretLastPairs, [&](const auto& pair) {
    return before.is(pair.first) && last.is(pair.second);
  });
}

bool is_authorization_key(std::string_view key) {
  return LowerTail(last_words(without_number(key)).last).is("authorization");
}

bool is_credential_header(std::string_view key) {
  const LowerTail last(last_words(key).last);
  return last.is("authorization") || last.is("cookie");
}

bool is_flag_value(std::string_view value) {
  return holds(kFlagValues, value);
}

const TokenPrefix* token_prefix_at(std::string_view text) {
  if (text.size() < 3) return nullptr;
  for (const TokenPrefix& p : kTokenPrefixes) {
    if (p.prefix[0] == text[0] && p.prefix[1] == text[1] && text.starts_with(p.prefix)) return &p;
  }
  return nullptr;
}

std::size_t token_length(std::string_view text) {
  const TokenPrefix* p = token_prefix_at(text);
  if (!p) return 0;
  std::size_t end = p->prefix.size();
  const auto fits = [&](char c) {
    return p->upper_digits ? is_upper(c) || is_digit(c) : is_token_char(c);
  };
  const std::size_t most = p->upper_digits ? p->prefix.size() + p->min_body : text.size();
  while (end < text.size() && end < most && fits(text[end])) ++end;
  // A body that runs on into a word is no key id: "AKIA" keys are exactly their length.
  if (p->upper_digits && end < text.size() && is_token_char(text[end])) return 0;
  return end - p->prefix.size() >= p->min_body ? end : 0;
}

}  // namespace zelk::text
