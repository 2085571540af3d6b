// One pass from left to right: at each place the first form that starts there is masked and
// the pass goes on after it. Tool output runs to megabytes while secrets in it are rare, so
// the text between the few bytes a form can start at is copied in runs.
#include "tools/redact.h"

#include <algorithm>
#include <array>

#include "text/ascii.h"
#include "text/secret_words.h"
#include "text/utf8.h"

namespace zelk::tools {
namespace {

constexpr std::string_view kMask = "***REDACTED***";
constexpr std::string_view kBearerMask = "Bearer ***REDACTED***";
constexpr std::string_view kKeyMask = "sk-***REDACTED***";
// "sk-" and its run are a key from this length on.
constexpr std::size_t kKeyLength = 12;

static_assert(kRedactLookahead > kUrlUserPartScan + 3 + kMask.size(),
              "a URL's user part cut short shows as it stands");

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// What may stand between a separator and its value, a line break included.
bool is_value_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool ends_plain_value(char c) {
  return is_value_space(c) || c == ',' || c == '}';
}

bool ends_bearer_token(char c) {
  return is_value_space(c) || c == '"';
}

bool ends_url_authority(char c) {
  return is_value_space(c) || c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' ||
         c == '<' || c == '>' || c == '`';
}

bool starts_bearer(std::string_view s, std::size_t at) {
  static constexpr std::string_view kWord = "bearer ";
  return s.size() - at >= kWord.size() &&
         text::ascii_equals_nocase(s.substr(at, kWord.size()), kWord);
}

// The bytes a form can start at: "bearer ", "sk-", "://" and the two separators.
constexpr std::array<bool, 256> kStarts = [] {
  std::array<bool, 256> starts{};
  for (unsigned char c : std::string_view("bBs:=")) starts[c] = true;
  return starts;
}();

// The key a separator at `at` follows: the key characters before it, past blanks and a
// closing quote ("password = x", "\"api_key\": x").
std::string_view key_before(std::string_view s, std::size_t from, std::size_t at) {
  std::size_t end = at;
  while (end > from && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
  if (end > from && (s[end - 1] == '"' || s[end - 1] == '\'')) --end;
  std::size_t start = end;
  while (start > from && is_key_char(s[start - 1])) --start;
  return s.substr(start, end - start);
}

class Masker {
 public:
  explicit Masker(std::string_view in) : in_(in) { out_.reserve(in.size()); }

  std::string run() && {
    while (pos_ < in_.size()) {
      std::size_t next = pos_;
      while (next < in_.size() && !kStarts[static_cast<unsigned char>(in_[next])]) ++next;
      out_.append(in_, pos_, next - pos_);
      pos_ = next;
      if (pos_ < in_.size() && !mask_form()) out_ += in_[pos_++];
    }
    return std::move(out_);
  }

 private:
  bool mask_form() {
    switch (in_[pos_]) {
      case 'b':
      case 'B':
        return mask_bearer();
      case 's':
        return mask_key();
      case ':':
        return mask_url_password() || mask_value_after_key();
      default:
        return mask_value_after_key();
    }
  }

  // "bearer " in any case and the token after it, up to a blank or a double quote.
  bool mask_bearer() {
    if (!starts_bearer(in_, pos_)) return false;
    out_ += kBearerMask;
    pos_ = bearer_token_end(pos_ + 7);
    return true;
  }

  std::size_t bearer_token_end(std::size_t from) const {
    while (from < in_.size() && !ends_bearer_token(in_[from])) ++from;
    return from;
  }

  // "sk-" and a run of key characters, 12 characters or more. A shorter run goes on as text,
  // so a form inside it is still found.
  bool mask_key() {
    if (in_.substr(pos_, 3) != "sk-" || pos_ + 3 >= in_.size()) return false;
    std::size_t end = pos_ + 3;
    while (end < in_.size() && is_key_char(in_[end])) ++end;
    if (end - pos_ < kKeyLength) {
      out_ += "sk-";
      pos_ += 3;
    } else {
      out_ += kKeyMask;
      pos_ = end;
    }
    return true;
  }

  // "scheme://user:password@host": the password goes, the user and the host stay.
  bool mask_url_password() {
    if (in_.substr(pos_, 3) != "://") return false;
    const std::size_t start = pos_ + 3;
    const std::size_t bound = std::min(in_.size(), start + kUrlUserPartScan);
    std::size_t end = start;
    while (end < bound && !ends_url_authority(in_[end])) ++end;
    const std::string_view authority = in_.substr(start, end - start);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return false;
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos || colon + 1 == at) return false;
    out_.append(in_, pos_, 3 + colon + 1);
    out_ += kMask;
    pos_ = start + at;
    return true;
  }

  // A separator after a key that names a secret: the separator stays, its value goes.
  bool mask_value_after_key() {
    const std::string_view key = key_before(in_, copied_from_, pos_);
    if (key.empty() || !text::is_secret_key(key)) return false;
    out_ += in_[pos_++];
    mask_value(text::is_authorization_key(key));
    return true;
  }

  // The value after a separator: white space stays, then a quoted value keeps its quotes
  // (an open quote takes the rest of the text), else the run up to a blank, "," or "}" goes.
  void mask_value(bool authorization) {
    while (true) {
      while (pos_ < in_.size() && is_value_space(in_[pos_])) out_ += in_[pos_++];
      if (pos_ < in_.size() && (in_[pos_] == '"' || in_[pos_] == '\'')) {
        const char quote = in_[pos_];
        out_ += quote;
        out_ += kMask;
        const std::size_t close = in_.find(quote, pos_ + 1);
        pos_ = close == std::string_view::npos ? in_.size() : close + 1;
        if (close != std::string_view::npos) out_ += quote;
        break;
      }
      const std::size_t start = pos_;
      while (pos_ < in_.size() && !ends_plain_value(in_[pos_])) ++pos_;
      out_ += kMask;
      const std::string_view value = in_.substr(start, pos_ - start);
      // "Bearer <token>": the scheme was the value, the token goes too.
      if (pos_ < in_.size() && in_[pos_] == ' ' && value.size() >= 6 &&
          text::ascii_equals_nocase(value.substr(value.size() - 6), "bearer")) {
        out_ += ' ';
        out_ += kMask;
        pos_ = bearer_token_end(pos_ + 1);
        break;
      }
      // Any other scheme of an authorization header: its credential goes too.
      if (authorization && pos_ + 1 < in_.size() && in_[pos_] == ' ' &&
          !ends_plain_value(in_[pos_ + 1])) {
        out_ += ' ';
        ++pos_;
        authorization = false;
        continue;
      }
      // A value that is itself a secret key and its separator ("token: password: x"): the
      // next value is that key's.
      if (!value.empty() && (value.back() == ':' || value.back() == '=')) {
        const std::string_view inner = key_before(in_, start, start + value.size() - 1);
        if (!inner.empty() && text::is_secret_key(inner)) {
          authorization = text::is_authorization_key(inner);
          continue;
        }
      }
      break;
    }
    copied_from_ = pos_;
  }

  std::string_view in_;
  std::string out_;
  std::size_t pos_ = 0;
  // Where the text after the last masked value starts: a key is looked for only there.
  std::size_t copied_from_ = 0;
};

}  // namespace

std::string redact_secrets(std::string_view text) {
  return Masker(text).run();
}

std::size_t redaction_safe_head(std::string_view head) {
  std::size_t safe = head.size();
  // A URL whose authority the cut reached may have lost the "@" that marks its password.
  const std::size_t window = std::min(head.size(), kUrlUserPartScan + 3);
  const std::size_t scheme = head.rfind("://");
  if (scheme != std::string_view::npos && scheme + window >= head.size()) {
    std::size_t end = scheme + 3;
    while (end < head.size() && !ends_url_authority(head[end])) ++end;
    if (end == head.size()) safe = scheme;
  }
  // Only the key-character run the head ends in can hold a key the cut shortened.
  std::size_t run = safe;
  while (run > 0 && is_key_char(head[run - 1])) --run;
  const std::size_t key = head.substr(0, safe).find("sk-", run);
  if (key == std::string_view::npos) return safe;
  std::size_t end = key + 3;
  while (end < safe && is_key_char(head[end])) ++end;
  return end - key >= kKeyLength ? safe : key;
}

std::string redact_and_clip(std::string_view text, std::size_t max_chars) {
  // A head masks as the whole text does but for its last kRedactLookahead bytes, so a text of
  // megabytes (a call's arguments) is masked only as far as the clip needs, and further only
  // while masking shrank the head below that.
  const std::size_t first = max_chars > text.size() / 4 ? text.size() : 4 * max_chars;
  std::size_t head = std::min(text.size(), first + kRedactLookahead + 1);
  while (true) {
    const bool whole = head == text.size();
    std::string redacted = redact_secrets(text.substr(0, head));
    const std::string_view kept = text::take_chars(redacted, max_chars);
    if (whole && kept.size() == redacted.size()) return redacted;
    // The byte after the kept characters, which also ends the last of them, is settled.
    if (whole || kept.size() + kRedactLookahead < redacted.size()) {
      std::string out(kept);
      out += "\xE2\x80\xA6";
      return out;
    }
    head = std::min(text.size(), head * 2);
  }
}

}  // namespace zelk::tools
