/*
 * Reads JSON text by recursive descent, moving index_ forward over text_. The parse functions
 * build nlohmann values, while the skip functions walk the same grammar building nothing and
 * checking less: no UTF-8, surrogate pairing, number range or repeated keys. A step that fails
 * stores its message and position in error_, where the first fault stays, and answers false, which
 * callers pass straight up. next_element, end_seq and read_string let a caller walk an array
 * itself, and end_of_text confirms that only whitespace is left.
 */
#include "json/stream_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "json/value_errors.h"
#include "text/utf8.h"

namespace zelk::json::detail {
namespace {

// The end-of-input text depends on what was due: "[1" ends in a list, while "[1," ends where a
// value was expected.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Bytes that end a run of plain string content.
bool is_string_stop(unsigned char c) {
  return c == '"' || c == '\\' || c < 0x20;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class FloatResult { Ok, Overflow };

// digits x 10^exp10, correctly rounded. Underflow gives zero; overflow is reported.
FloatResult decimal_to_double(std::string_view digits, std::int64_t exp10, double& out) {
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  // Each trailing zero moves into the exponent to keep the value equal: "1200" with exponent -2
  // becomes "12" with exponent 0.
  while (!digits.empty() && digits.back() == '0') {
    digits.remove_suffix(1);
    ++exp10;
  }
  if (digits.empty()) {
    out = 0.0;
    return FloatResult::Ok;
  }
  // Magnitude is 10^(adjusted-1) <= v < 10^adjusted: far outside the double range
  // the answer is known without converting (and the exponent text stays short).
  const std::int64_t adjusted = exp10 + static_cast<std::int64_t>(digits.size());
  // For "12" with exponent 0, adjusted is 2, as 10 <= 12 < 100. Doubles span roughly 1e-324 to
  // 1e308, so 400 either way leaves a margin, and the close cases go to from_chars.
  if (adjusted > 400) return FloatResult::Overflow;
  if (adjusted < -400) {
    out = 0.0;
    return FloatResult::Ok;
  }
  std::string text(digits);
  text += 'e';
  text += std::to_string(exp10);
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)ptr;
  // from_chars gives the same code for too large and too small, so the magnitude decides: 1e309
  // has adjusted 310 and overflows, 1e-350 has -349 and becomes zero.
  if (ec == std::errc::result_out_of_range) {
    if (adjusted > 0) return FloatResult::Overflow;
    out = 0.0;
    return FloatResult::Ok;
  }
  if (ec != std::errc() || std::isinf(value)) return FloatResult::Overflow;
  out = value;
  return FloatResult::Ok;
}

}  // namespace

// Carries the result of lex_number. The skip path passes a null pointer for it, so lex_number must
// not touch out while skipping.
struct StreamReader::Number {
  nlohmann::json value;
};

TextError StreamReader::error_at(std::size_t index, std::string message) const {
  const std::string_view before = text_.substr(0, index);
  const std::size_t newline = before.rfind('\n');
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  std::size_t line = 1;
  for (std::size_t i = 0; i < line_start; ++i) {
    if (text_[i] == '\n') ++line;
  }
  return TextError{std::move(message), line, index - line_start};
}

// For a fault in a byte already eaten: index_ is then one past it, which is the position error_at
// wants. The constant false lets callers fail in one return statement.
bool StreamReader::fail_consumed(std::string message) {
  if (!error_) error_ = error_at(index_, std::move(message));
  return false;
}

// For a fault in a byte only looked at, hence the + 1 to match fail_consumed. At the end of the
// text there is no such byte, so the position is capped at the size.
bool StreamReader::fail_peeked(std::string message) {
  if (!error_) error_ = error_at(std::min(text_.size(), index_ + 1), std::move(message));
  return false;
}

// Steps over the closing bracket, if it comes next, so that the position falls just after the
// whole container.
bool StreamReader::fail_after_close(char close, std::string message) {
  if (skip_whitespace() == close) eat();
  return fail_consumed(std::move(message));
}

int StreamReader::skip_whitespace() {
  for (;;) {
    const int c = peek();
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    eat();
  }
}

// Must run before the opening bracket is eaten, so that the fault points at that bracket. A
// successful call is paired with leave() at the closing bracket; on a fault callers return without
// it.
bool StreamReader::enter() {
  // Every nested array or object costs a stack frame here and in later walks of the
  // value, so a hostile line must not nest without bound.
  if (depth_ >= max_depth_) return fail_peeked("recursion limit exceeded");
  ++depth_;
  return true;
}

// The first letter was eaten by the caller. What follows the word is not checked here: "nullx"
// passes, and the x is left for the caller to refuse.
bool StreamReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    const int c = next();
    if (c == kEnd) return fail_consumed(std::string(kEofValue));
    if (c != static_cast<unsigned char>(expected)) return fail_consumed("expected ident");
  }
  return true;
}

// One number after its optional '-'. While skipping, only the syntax is checked, and
// a missing digit anywhere is "invalid number" (never an end-of-input fault).
bool StreamReader::lex_number(bool positive, bool skipping, Number* out) {
  // digits keeps each digit without the point, for conversion to double, while significand holds
  // the integer part's exact value as long as it fits 64 bits.
  std::string digits;
  std::uint64_t significand = 0;
  bool integer_overflow = false;

  const int first = next();
  if (first == kEnd) return fail_consumed(std::string(skipping ? kInvalidNumber : kEofValue));
  if (first == '0') {
    if (is_digit(peek())) return fail_peeked(std::string(kInvalidNumber));
    digits.push_back('0');
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    digits.push_back(static_cast<char>(first));
    while (is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      // Tests before multiplying, as the product would wrap. kMax is 18446744073709551615, so with
      // 1844674407370955161 read so far a next digit of 5 fits and 6 does not. Digits are still
      // gathered after that, because the number then becomes a double.
      if (!integer_overflow &&
          (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10))) {
        integer_overflow = true;
      }
      if (!integer_overflow) significand = significand * 10 + digit;
      digits.push_back(static_cast<char>(peek()));
      eat();
    }
  } else {
    return fail_consumed(std::string(kInvalidNumber));
  }

  bool is_float = false;
  std::int64_t fraction_digits = 0;
  if (peek() == '.') {
    eat();
    is_float = true;
    while (is_digit(peek())) {
      digits.push_back(static_cast<char>(peek()));
      ++fraction_digits;
      eat();
    }
    if (fraction_digits == 0) {
      // "1." at the end of the text is an end-of-input fault when parsing, but "invalid number"
      // when skipping; "1.x" is the latter in both.
      if (!skipping && peek() == kEnd) return fail_peeked(std::string(kEofValue));
      return fail_peeked(std::string(kInvalidNumber));
    }
  }

  std::int64_t exponent = 0;
  if (peek() == 'e' || peek() == 'E') {
    eat();
    is_float = true;
    bool positive_exponent = true;
    if (peek() == '+') {
      eat();
    } else if (peek() == '-') {
      eat();
      positive_exponent = false;
    }
    const int c = next();
    if (c == kEnd) return fail_consumed(std::string(skipping ? kInvalidNumber : kEofValue));
    if (!is_digit(c)) return fail_consumed(std::string(kInvalidNumber));
    std::int64_t e = c - '0';
    while (is_digit(peek())) {
      eat();
      if (skipping) continue;
      const int digit = text_[index_ - 1] - '0';
      // Rearranged from e * 10 + digit > 2147483647 so that it cannot overflow. With e at
      // 214748364, digit 7 gives a bound of 214748364 and passes; digit 8 gives 214748363 and does
      // not.
      if (e > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
        // An exponent past 32 bits: zero for a zero significand or a negative exponent,
        // out of range otherwise.
        const bool zero = digits.find_first_not_of('0') == std::string::npos;
        if (!zero && positive_exponent) return fail_consumed(std::string(kOutOfRange));
        while (is_digit(peek())) eat();
        out->value = positive ? 0.0 : -0.0;
        return true;
      }
      e = e * 10 + digit;
    }
    exponent = positive_exponent ? e : -e;
  }
  // Range is not judged while skipping, so 1e999 passes here but is out of range when parsed.
  if (skipping) return true;

  if (!is_float && !integer_overflow) {
    if (positive) {
      out->value = significand;
    } else if (significand == 0) {
      // "-0" becomes the integer 0 and loses its sign; "-0.0" takes the double path below and
      // keeps it.
      out->value = std::uint64_t{0};
    } else if (significand <= (std::uint64_t{1} << 63)) {
      // Subtracts in unsigned arithmetic, where wrapping is defined, and then casts: 5 becomes
      // 2^64 - 5, which reads as -5. This also reaches -2^63, whose positive counterpart does not
      // fit a signed 64-bit integer.
      out->value = static_cast<std::int64_t>(0 - significand);
    } else {
      out->value = -static_cast<double>(significand);
    }
    return true;
  }
  double value = 0.0;
  // The fraction length shifts the exponent: 12.5e3 has digits "125" and exponent 3 - 1 = 2, so it
  // converts as 125e2. An integer too long for 64 bits arrives here too, with exponent 0.
  if (decimal_to_double(digits, exponent - fraction_digits, value) == FloatResult::Overflow) {
    return fail_consumed(std::string(kOutOfRange));
  }
  out->value = positive ? value : -value;
  return true;
}

bool StreamReader::parse_number(bool positive, nlohmann::json& out) {
  Number number;
  if (!lex_number(positive, false, &number)) return false;
  out = std::move(number.value);
  return true;
}

// Chooses by the first byte after whitespace and stops right after the value, leaving any further
// text to the caller. Brackets are left uneaten because the container functions call enter()
// first.
bool StreamReader::parse_value(nlohmann::json& out) {
  switch (const int c = skip_whitespace()) {
    case kEnd:
      return fail_peeked(std::string(kEofValue));
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      out = nullptr;
      return true;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      out = true;
      return true;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      out = false;
      return true;
    case '-':
      eat();
      return parse_number(false, out);
    case '"': {
      eat();
      std::string s;
      if (!parse_string(s)) return false;
      out = std::move(s);
      return true;
    }
    case '[':
      return parse_array(out);
    case '{':
      return parse_object(out);
    default:
      if (is_digit(c)) return parse_number(true, out);
      return fail_peeked("expected value");
  }
}

bool StreamReader::parse_array(nlohmann::json& out) {
  if (!enter()) return false;
  eat();
  out = nlohmann::json::array();
  // first marks the round where no comma is due. "[,1]" therefore reaches parse_value and fails
  // with "expected value", while "[1,]" is caught as a trailing comma.
  for (bool first = true;; first = false) {
    int c = skip_whitespace();
    if (c == ']') break;
    if (!first) {
      if (c == kEnd) return fail_peeked(std::string(kEofList));
      if (c != ',') return fail_peeked("expected `,` or `]`");
      eat();
      c = skip_whitespace();
      if (c == ']') return fail_peeked("trailing comma");
      if (c == kEnd) return fail_peeked(std::string(kEofValue));
    } else if (c == kEnd) {
      return fail_peeked(std::string(kEofList));
    }
    nlohmann::json element;
    if (!parse_value(element)) return false;
    out.push_back(std::move(element));
  }
  leave();
  eat();
  return true;
}

bool StreamReader::parse_object(nlohmann::json& out) {
  if (!enter()) return false;
  eat();
  out = nlohmann::json::object();
  for (bool first = true;; first = false) {
    int c = skip_whitespace();
    if (c == '}') break;
    if (c == kEnd) return fail_peeked(std::string(kEofObject));
    if (!first) {
      if (c != ',') return fail_peeked("expected `,` or `}`");
      eat();
      c = skip_whitespace();
      if (c == '}') return fail_peeked("trailing comma");
      if (c == kEnd) return fail_peeked(std::string(kEofValue));
    }
    if (c != '"') return fail_peeked("key must be a string");
    eat();
    std::string key;
    if (!parse_string(key) || !object_colon()) return false;
    // Checked after the colon but before the value, so a refused key is reported just past its
    // colon and its value is never parsed.
    if (refuse_duplicate_keys_ && out.contains(key)) return fail_consumed(duplicate_field(key));
    nlohmann::json value;
    if (!parse_value(value)) return false;
    out[std::move(key)] = std::move(value);  // a repeated key keeps its last value
  }
  leave();
  eat();
  return true;
}

// Expects the opening quote to be eaten. Plain runs are appended in one go up to the next quote,
// backslash or control byte. out is not cleared, and the UTF-8 check covers all of it, so pass an
// empty string.
bool StreamReader::parse_string(std::string& out) {
  // Escapes only ever add whole, valid sequences, so only a string with raw bytes of 0x80 or
  // more needs its UTF-8 checked; most strings (keys, ids, names) have none.
  unsigned char raw_bits = 0;
  const char* const end = text_.data() + text_.size();
  for (;;) {
    const char* const start = text_.data() + index_;
    const char* at = start;
    for (; at != end && !is_string_stop(static_cast<unsigned char>(*at)); ++at) {
      raw_bits |= static_cast<unsigned char>(*at);
    }
    out.append(start, static_cast<std::size_t>(at - start));
    index_ = static_cast<std::size_t>(at - text_.data());
    if (at == end) return fail_consumed(std::string(kEofString));
    const auto c = static_cast<unsigned char>(text_[index_++]);
    if (c == '"') break;
    if (c != '\\') return fail_consumed(std::string(kControlCharacter));
    if (!parse_escape(out)) return false;
  }
  // raw_bits is the OR of the raw bytes, so its top bit is set if at least one was 0x80 or more.
  if ((raw_bits & 0x80) != 0 && !text::is_valid_utf8(out)) {
    return fail_consumed("invalid unicode code point");
  }
  return true;
}

bool StreamReader::decode_hex_escape(unsigned& out) {
  // Moves to the end first, so that a cut-off escape is reported as the end of the text inside a
  // string.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return fail_consumed(std::string(kEofString));
  }
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_value(static_cast<unsigned char>(text_[index_++]));
    if (v < 0) return fail_consumed(std::string(kInvalidEscape));
    out = out * 16 + static_cast<unsigned>(v);
  }
  return true;
}

bool StreamReader::parse_escape(std::string& out) {
  const int c = next();
  switch (c) {
    case kEnd:
      return fail_consumed(std::string(kEofString));
    case '"':
      out.push_back('"');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '/':
      out.push_back('/');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return fail_consumed(std::string(kInvalidEscape));
  }
  unsigned n = 0;
  if (!decode_hex_escape(n)) return false;
  // A trailing surrogate cannot come first; it gets the same message as a leading one without its
  // partner.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_consumed(std::string(kLoneSurrogate));
  if (n < 0xD800 || n > 0xDBFF) {
    text::append_utf8(out, n);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (const char wanted : {'\\', 'u'}) {
    const int next_byte = peek();
    if (next_byte == kEnd) return fail_consumed(std::string(kEofString));
    eat();
    if (next_byte != wanted) return fail_consumed(std::string(kEndOfHexEscape));
  }
  unsigned n2 = 0;
  if (!decode_hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_consumed(std::string(kLoneSurrogate));
  // Each half gives ten bits: for D83D DE00, 0x3D << 10 is 0xF400, plus 0x200 is 0xF600, plus
  // 0x10000 is 0x1F600.
  text::append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

// Stops at the same bytes as parse_string but stores no text. A control byte is not eaten before
// the fault, which is therefore placed one byte earlier than in parse_string.
bool StreamReader::skip_string() {
  for (;;) {
    while (index_ < text_.size() && !is_string_stop(static_cast<unsigned char>(text_[index_]))) {
      ++index_;
    }
    if (index_ == text_.size()) return fail_consumed(std::string(kEofString));
    const auto c = static_cast<unsigned char>(text_[index_]);
    if (c == '"') {
      eat();
      return true;
    }
    if (c != '\\') return fail_consumed(std::string(kControlCharacter));
    eat();
    if (!skip_escape()) return false;
  }
}

bool StreamReader::skip_escape() {
  const int c = next();
  switch (c) {
    case kEnd:
      return fail_consumed(std::string(kEofString));
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    case 'u': {
      unsigned ignored = 0;
      return decode_hex_escape(ignored);
    }
    default:
      return fail_consumed(std::string(kInvalidEscape));
  }
}

bool StreamReader::skip_value() {
  switch (const int c = skip_whitespace()) {
    case kEnd:
      return fail_peeked(std::string(kEofValue));
    case 'n':
      eat();
      return parse_ident("ull");
    case 't':
      eat();
      return parse_ident("rue");
    case 'f':
      eat();
      return parse_ident("alse");
    case '-':
      eat();
      return lex_number(false, true, nullptr);
    case '"':
      eat();
      return skip_string();
    case '[':
      return skip_array();
    case '{':
      return skip_object();
    default:
      if (is_digit(c)) return lex_number(true, true, nullptr);
      return fail_peeked("expected value");
  }
}

bool StreamReader::skip_array() {
  if (!enter()) return false;
  eat();
  int c = skip_whitespace();
  if (c == kEnd) return fail_peeked(std::string(kEofList));
  // After a comma, c still holds that comma, so the loop goes round again and skip_value must find
  // a value.
  while (c != ']') {
    if (!skip_value()) return false;
    c = skip_whitespace();
    if (c == ',') {
      eat();
      continue;  // the next value must follow; "]" here is "expected value"
    }
    if (c == kEnd) return fail_peeked(std::string(kEofList));
    if (c != ']') return fail_peeked("expected `,` or `]`");
  }
  leave();
  eat();
  return true;
}

bool StreamReader::skip_object() {
  if (!enter()) return false;
  eat();
  int c = skip_whitespace();
  if (c == kEnd) return fail_peeked(std::string(kEofObject));
  while (c != '}') {
    // Needed after a comma, when c is stale; on the first round it reads the same byte again.
    // "{"a":1,}" thus fails with "key must be a string", not as a trailing comma.
    c = skip_whitespace();
    if (c == kEnd) return fail_peeked(std::string(kEofObject));
    if (c != '"') return fail_peeked("key must be a string");
    eat();
    if (!skip_string() || !object_colon() || !skip_value()) return false;
    c = skip_whitespace();
    if (c == ',') {
      eat();
      continue;
    }
    if (c == kEnd) return fail_peeked(std::string(kEofObject));
    if (c != '}') return fail_peeked("expected `,` or `}`");
  }
  leave();
  eat();
  return true;
}

bool StreamReader::object_colon() {
  const int c = skip_whitespace();
  if (c == ':') {
    eat();
    return true;
  }
  if (c == kEnd) return fail_peeked(std::string(kEofObject));
  return fail_peeked("expected `:`");
}

// The caller has eaten the opening bracket and passes first as true only for the first call. On
// Element the comma is gone and the element's first byte comes next, to be read before the next
// call. On End the closing bracket is still there for end_seq to eat.
StreamReader::Seq StreamReader::next_element(bool first) {
  auto fault = [&](std::string_view message) {
    fail_peeked(std::string(message));
    return Seq::Fault;
  };
  int c = skip_whitespace();
  if (c == ']') return Seq::End;
  if (c == kEnd) return fault(kEofList);
  if (first) return Seq::Element;
  if (c != ',') return fault("expected `,` or `]`");
  eat();
  c = skip_whitespace();
  if (c == ']') return fault("trailing comma");
  if (c == kEnd) return fault(kEofValue);
  return Seq::Element;
}

bool StreamReader::read_string(std::string& out, std::string_view expected) {
  const int c = skip_whitespace();
  if (c == kEnd) return fail_peeked(std::string(kEofValue));
  if (c != '"') return fail_invalid_type(expected);
  eat();
  return parse_string(out);
}

// Always answers false. A scalar is parsed so that the message gets the real value, and if it is
// malformed its own syntax fault is recorded instead. For an array or object an empty one shows
// the type, so faults inside it go unreported and the position stays before its bracket.
bool StreamReader::fail_invalid_type(std::string_view expected) {
  nlohmann::json found;
  switch (const int c = skip_whitespace()) {
    case '[':
      found = nlohmann::json::array();
      break;
    case '{':
      found = nlohmann::json::object();
      break;
    case 'n':
    case 't':
    case 'f':
    case '-':
    case '"':
      if (!parse_value(found)) return false;
      break;
    default:
      if (!is_digit(c)) return fail_peeked("expected value");
      if (!parse_value(found)) return false;
      break;
  }
  return fail_consumed(invalid_type(found, expected));
}

// Used once the caller wants no more elements: "]" is eaten, ",]" is a trailing comma, and a
// further element is "trailing characters".
bool StreamReader::end_seq() {
  int c = skip_whitespace();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == kEnd) return fail_peeked(std::string(kEofList));
  if (c == ',') {
    eat();
    if (skip_whitespace() == ']') return fail_peeked("trailing comma");
  }
  return fail_peeked("trailing characters");
}

bool StreamReader::end_of_text() {
  if (skip_whitespace() == kEnd) return true;
  return fail_peeked("trailing characters");
}

}  // namespace zelk::json::detail
