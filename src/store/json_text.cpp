#include "store/json_text.h"

#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "text/byte_words.h"
#include "text/utf8.h"

namespace zelk::store {

namespace {

using json = nlohmann::json;

// One pass over the text, building nothing: a stored snapshot is a megabyte of base64
// checked on every save, which a general parser handles byte by byte into a token buffer.
class JsonChecker {
 public:
  explicit JsonChecker(std::string_view text) : text_(text) {}

  bool check() {
    skip_space();
    if (!value(0)) return false;
    skip_space();
    return at_ == text_.size();
  }

 private:
  int peek() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : -1; }

  void skip_space() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }

  bool value(int depth) {
    switch (peek()) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string();
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  bool object(int depth) {
    return members('}', depth, [&] {
      if (peek() != '"' || !string()) return false;
      skip_space();
      if (peek() != ':') return false;
      ++at_;
      skip_space();
      return value(depth);
    });
  }

  bool array(int depth) {
    return members(']', depth, [&] { return value(depth); });
  }

  // The bracket, then `member`s separated by commas up to `close`.
  template <typename Member>
  bool members(char close, int depth, const Member& member) {
    if (static_cast<std::size_t>(depth) > zelk::json::kMaxNesting) return false;
    ++at_;
    skip_space();
    if (peek() == close) return ++at_, true;
    for (;;) {
      if (!member()) return false;
      skip_space();
      if (peek() == close) return ++at_, true;
      if (peek() != ',') return false;
      ++at_;
      skip_space();
    }
  }

  bool digits() {
    const std::size_t from = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > from;
  }

  bool number() {
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) return false;
    }
    return true;
  }

  // The four hex digits of a \u escape, as a code unit; -1 when they are not hex.
  long hex4() {
    if (text_.size() - at_ < 4) return -1;
    long unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return -1;
      }
      unit = unit * 16 + digit;
    }
    return unit;
  }

  // After the backslash. A high surrogate must be followed by an escaped low one, and a
  // low one may not stand alone.
  bool escape() {
    const int c = peek();
    ++at_;
    switch (c) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    const long unit = hex4();
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    if (unit < 0xD800 || unit > 0xDBFF) return true;
    if (!word("\\u")) return false;
    const long low = hex4();
    return low >= 0xDC00 && low <= 0xDFFF;
  }

  bool string() {
    ++at_;
    for (;;) {
      // A run of plain bytes, checked as UTF-8 only when it leaves ASCII.
      const std::size_t from = at_;
      bool ascii = true;
      while (text_.size() - at_ >= text::kPlainJsonBlock) {
        const std::size_t plain = text::plain_json_prefix(text_.data() + at_);
        at_ += plain;
        if (plain < text::kPlainJsonBlock) break;
      }
      while (at_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[at_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ascii = ascii && c < 0x80;
        ++at_;
      }
      if (!ascii && !text::is_valid_utf8(text_.substr(from, at_ - from))) return false;
      switch (peek()) {
        case '"':
          ++at_;
          return true;
        case '\\':
          ++at_;
          if (!escape()) return false;
          break;
        default:  // a control character or the end of the text
          return false;
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

bool starts_with_bom(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF");
}

}  // namespace

bool is_json_text(std::string_view text) {
  // RFC 8259 text never starts with a byte-order mark.
  if (starts_with_bom(text)) return false;
  return JsonChecker(text).check();
}

json read_json_body(std::string_view text) {
  if (!is_json_text(text)) return nullptr;
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  return value.is_discarded() ? json(nullptr) : value;
}

Result<std::string> write_json_body(const json& value) {
  try {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::unexpected(PersistenceError::serialization(e.what()));
  }
}

}  // namespace zelk::store
