/*
 * Builds the wording of fault messages from what was found and what was expected; it adds no
 * positions. describe_found names the kind of a value and, for booleans, numbers and strings, its
 * content: floats go through format_float and strings through debug_quoted, which decodes and
 * escapes one character at a time. The public builders put that description, a key, a name or a
 * length into fixed phrases. Nothing here keeps state between calls.
 */
#include "json/value_errors.h"
#include "text/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace zelk::json {
namespace {

// Shortest round-trip digits, written the way the front end's reader prints floats:
// plain decimals for magnitudes from 1e-5 up to 1e16, scientific ("1e16", "1.5e-7")
// outside, and always a decimal point or an exponent ("120.0").
std::string format_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";

  char buf[64];
  // Without a precision argument to_chars gives the fewest digits that read back as the same
  // double. 120.0 comes out as "1.2e+02", which is split below into digits "12" and exponent 2.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) return "0.0";  // cannot happen with 64 bytes
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));

  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars does not accept a leading '+'; with it left in, exp10 would stay 0 and 120.0 would
  // print as 1.2.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= |v| < 10^kk
  const int k = kk - length;
  // Whole numbers: for 120.0, kk is 3 and k is 1, so one zero is appended to "12". 1e16 has kk 17
  // and falls to the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.5 has digits "125" and kk 2.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00015 has digits "15" and kk -3, so three zeros follow the point. The smallest power of
    // ten written this way is 1e-5, with kk -4.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // 1.5e-7 has digits "15" and kk -6; the exponent written is kk - 1, as one digit stands before
    // the point.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

// Characters a debug-quoted text shows as \u{..}: controls, separators other than the
// plain space, invisible format characters, private-use and non-characters.
bool shown_escaped(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c < 0xA0) return false;
  switch (c) {
    case 0xA0:
    case 0xAD:
    case 0x61C:
    case 0x6DD:
    case 0x70F:
    case 0x8E2:
    case 0x1680:
    case 0x180E:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
    case 0x110BD:
    case 0xE0001:
      return true;
    default:
      break;
  }
  // The mask test matches the last two code points of every plane, such as U+FFFE and U+1FFFF.
  return (c >= 0x600 && c <= 0x605) || (c >= 0x2000 && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xFDD0 && c <= 0xFDEF) ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c & 0xFFFE) == 0xFFFE || (c >= 0xE0020 && c <= 0xE007F) ||
         c >= 0xF0000;
}

// Decodes one UTF-8 sequence at `i`; ill-formed bytes read as U+FFFD, one byte at a time.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t at) {
    return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
  };
  auto bits = [&](std::size_t at) { return static_cast<char32_t>(s[at] & 0x3F); };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // Lead bytes 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which
  // take one byte.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(i + 1)) {
    char32_t c = (static_cast<char32_t>(b0 & 0x1F) << 6) | bits(i + 1);
    i += 2;
    return c;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(i + 1) && cont(i + 2)) {
    char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(i + 1) << 6) | bits(i + 2);
    // Refuses overlong forms and surrogates. ED A0 80 would decode to U+D800, so it falls through,
    // and its three bytes become three U+FFFD over three calls.
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
      i += 3;
      return c;
    }
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    char32_t c = (static_cast<char32_t>(b0 & 0x07) << 18) | (bits(i + 1) << 12) |
                 (bits(i + 2) << 6) | bits(i + 3);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      i += 4;
      return c;
    }
  }
  // Moving on by one byte even on bad input is what lets the loop in debug_quoted end.
  ++i;
  return 0xFFFD;
}

// The text in double quotes with debug escapes: \" \\ \n \r \t \0 and \u{hex}.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = next_char(s, i);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (shown_escaped(c)) {
      char hex[16];
      const auto r = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
      out += "\\u{";
      out.append(hex, r.ptr);
      out += '}';
    } else {
      text::append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

// Copies the text as it stands: unlike debug_quoted, it escapes neither backquotes nor control
// characters.
std::string backquoted(std::string_view s) {
  std::string out = "`";
  out += s;
  out += '`';
  return out;
}

}  // namespace

std::string describe_found(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return "integer " + backquoted(std::to_string(value.get<std::int64_t>()));
    case Type::number_unsigned:
      return "integer " + backquoted(std::to_string(value.get<std::uint64_t>()));
    case Type::number_float:
      return "floating point " + backquoted(format_float(value.get<double>()));
    case Type::string:
      return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
    case Type::null:
    case Type::discarded:
      break;
  }
  return "null";
}

std::string missing_field(std::string_view key) {
  return "missing field " + backquoted(key);
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field " + backquoted(key);
}

// For a value of the wrong kind; invalid_value is for the right kind out of range. TextValue::u32
// given 4294967296 reports "invalid value: integer `4294967296`, expected u32", while a string
// gets this message.
std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  std::string out = "invalid type: " + describe_found(found) + ", expected ";
  out += expected;
  return out;
}

std::string invalid_value(const nlohmann::json& found, std::string_view expected) {
  std::string out = "invalid value: " + describe_found(found) + ", expected ";
  out += expected;
  return out;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  std::string out = "invalid length " + std::to_string(length) + ", expected ";
  out += expected;
  return out;
}

// The wording follows the count: "expected `a`", "expected `a` or `b`", then "expected one of `a`,
// `b`, `c`", in the caller's order.
std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants) {
  std::string out = "unknown variant " + backquoted(found);
  if (variants.empty()) return out + ", there are no variants";
  out += ", expected ";
  if (variants.size() == 1) return out + backquoted(variants[0]);
  if (variants.size() == 2) return out + backquoted(variants[0]) + " or " + backquoted(variants[1]);
  out += "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) out += ", ";
    out += backquoted(variants[i]);
  }
  return out;
}

std::string element_count(std::string_view expecting, std::size_t count) {
  std::string out(expecting);
  out += " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
  return out;
}

}  // namespace zelk::json
