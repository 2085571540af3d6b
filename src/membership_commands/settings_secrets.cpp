#include "membership_commands/settings_secrets.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "text/ascii.h"
#include "tools/redact.h"

namespace zelk::membership_commands {
namespace {

// Key words of settings that name a secret beyond those the redaction masks after.
constexpr std::array<std::string_view, 3> kSettingsOnlyKeyWords = {"private_key", "passphrase",
                                                                   "cookie"};
// Short names of a password, secret only as a key's whole last word: "db_pass" and "userPwd"
// name one, "bypass", "compass" and "passive" do not.
constexpr std::array<std::string_view, 3> kLastWordOnlyKeyWords = {"pass", "passwd", "pwd"};

bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
  return is_lower(c) || is_upper(c) || is_digit(c);
}

// A key name as lower-case letters and digits, and where each of its words ends: at a
// separator, at the end, and where camel case starts a new word ("accessToken",
// "XApiKey").
struct FoldedKey {
  std::string letters;
  std::vector<bool> word_ends;  // word_ends[i]: a word ends before letters[i]
};

FoldedKey fold_key(std::string_view key) {
  FoldedKey folded;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (!is_alnum(c)) {
      if (!folded.word_ends.empty()) folded.word_ends.back() = true;
      continue;
    }
    if (is_upper(c) && i > 0) {
      const char before = key[i - 1];
      const bool next_lower = i + 1 < key.size() && is_lower(key[i + 1]);
      if (is_lower(before) || is_digit(before) || (is_upper(before) && next_lower)) {
        folded.word_ends.back() = true;
      }
    }
    if (folded.word_ends.empty()) folded.word_ends.push_back(false);
    folded.letters.push_back(text::ascii_lower(c));
    folded.word_ends.push_back(false);
  }
  if (!folded.word_ends.empty()) folded.word_ends.back() = true;
  return folded;
}

std::string without_underscores(std::string_view word) {
  std::string out;
  for (char c : word) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

// `word` (or its plural) ends a word of the key: "accessToken", "GITHUB_TOKEN", "authtoken"
// and "secrets" hold one, "tokenizer" and "secretary" do not.
bool holds_word(const FoldedKey& key, std::string_view word) {
  const std::string wanted = without_underscores(word);
  for (std::size_t at = key.letters.find(wanted); at != std::string::npos;
       at = key.letters.find(wanted, at + 1)) {
    const std::size_t end = at + wanted.size();
    if (key.word_ends[end]) return true;
    if (key.letters[end] == 's' && key.word_ends[end + 1]) return true;
  }
  return false;
}

// `word` is the key's last word, whole: "pass", "db_pass", "db-pass" and "dbPass" end in
// "pass"; "bypass" does not.
bool is_last_word(const FoldedKey& key, std::string_view word) {
  if (!key.letters.ends_with(word)) return false;
  const std::size_t start = key.letters.size() - word.size();
  return start == 0 || key.word_ends[start];
}

bool is_secret_key(std::string_view key) {
  const FoldedKey folded = fold_key(key);
  if (folded.letters.empty()) return false;
  auto held = [&](std::string_view word) { return holds_word(folded, word); };
  auto last = [&](std::string_view word) { return is_last_word(folded, word); };
  return std::ranges::any_of(tools::kRedactKeyWords, held) ||
         std::ranges::any_of(kSettingsOnlyKeyWords, held) ||
         std::ranges::any_of(kLastWordOnlyKeyWords, last);
}

// scheme://user:password@host somewhere in the text.
bool holds_url_password(std::string_view text) {
  for (std::size_t at = text.find("://"); at != std::string_view::npos;
       at = text.find("://", at + 3)) {
    const std::size_t start = at + 3;
    std::size_t end = start;
    while (end < text.size() && !text::is_ascii_space(text[end]) && text[end] != '/' &&
           text[end] != '?' && text[end] != '#') {
      ++end;
    }
    const std::string_view authority = text.substr(start, end - start);
    const std::size_t user_end = authority.rfind('@');
    if (user_end == std::string_view::npos) continue;
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos && colon + 1 < user_end) return true;
  }
  return false;
}

// A PEM block of any private key: "-----BEGIN OPENSSH PRIVATE KEY-----" and its kin.
bool holds_private_key_block(std::string_view text) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  for (std::size_t at = text.find(kBegin); at != std::string_view::npos;
       at = text.find(kBegin, at + kBegin.size())) {
    const std::size_t label = at + kBegin.size();
    const std::size_t close = text.find("-----", label);
    if (close == std::string_view::npos) return false;
    if (text.substr(label, close - label).find("PRIVATE KEY") != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool is_secret_text(const std::string& text) {
  return tools::redact_secrets(text) != text || holds_url_password(text) ||
         holds_private_key_block(text);
}

// A switch, a number or nothing carries no credential, whatever its key says: "maxTokens"
// and "savePassword" stay.
bool may_hold_secret(const nlohmann::json& value) {
  return !value.is_boolean() && !value.is_number() && !value.is_null();
}

}  // namespace

void strip_secret_keys(nlohmann::json& value) {
  if (value.is_array()) {
    for (auto it = value.begin(); it != value.end();) {
      if (it->is_string() && is_secret_text(it->get_ref<const std::string&>())) {
        it = value.erase(it);
      } else {
        strip_secret_keys(*it);
        ++it;
      }
    }
    return;
  }
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end();) {
    const bool secret =
        (may_hold_secret(it.value()) && is_secret_key(it.key())) ||
        (it.value().is_string() && is_secret_text(it.value().get_ref<const std::string&>()));
    if (secret) {
      it = value.erase(it);
    } else {
      strip_secret_keys(it.value());
      ++it;
    }
  }
}

}  // namespace zelk::membership_commands
