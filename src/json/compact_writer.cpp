#include "json/compact_writer.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "json/text_parser.h"

namespace zelk::json {
namespace {

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 character at `p` (whose first byte is not ASCII), or
// 0 when the bytes there are ill-formed: an overlong form, a surrogate, past U+10FFFF, cut.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  const std::size_t left = static_cast<std::size_t>(end - p);
  const unsigned char lead = p[0];
  if (in(lead, 0xC2, 0xDF)) return left >= 2 && in(p[1], 0x80, 0xBF) ? 2 : 0;
  if (in(lead, 0xE0, 0xEF)) {
    if (left < 3 || !in(p[2], 0x80, 0xBF)) return 0;
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return in(p[1], low, high) ? 3 : 0;
  }
  if (in(lead, 0xF0, 0xF4)) {
    if (left < 4 || !in(p[2], 0x80, 0xBF) || !in(p[3], 0x80, 0xBF)) return 0;
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return in(p[1], low, high) ? 4 : 0;
  }
  return 0;
}

void append_escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
  out.append(escaped, sizeof escaped);
}

template <typename Int>
void append_integer(std::string& out, Int value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const auto* run = p;  // bytes that go out as they are, not yet appended
  while (p < end) {
    const unsigned char byte = *p;
    if (byte >= 0x80) {
      const std::size_t length = utf8_length(p, end);
      if (length == 0) {
        // Ill-formed text is rare (names are decoded before they get here): the tree's own
        // writer replaces it, so the bytes match whatever its rules are.
        out.resize(start);
        out += dump_compact(nlohmann::json(std::string(text)));
        return;
      }
      p += length;
    } else if (byte < 0x20 || byte == '"' || byte == '\\') {
      out.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(p));
      append_escape(out, byte);
      run = ++p;
    } else {
      ++p;
    }
  }
  out.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(p));
  out.push_back('"');
}

void CompactWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (later_.empty()) return;
  if (later_.back()) out_.push_back(',');
  later_.back() = true;
}

CompactWriter& CompactWriter::begin_object() {
  separate();
  out_.push_back('{');
  later_.push_back(false);
  return *this;
}

CompactWriter& CompactWriter::end_object() {
  out_.push_back('}');
  later_.pop_back();
  return *this;
}

CompactWriter& CompactWriter::begin_array() {
  separate();
  out_.push_back('[');
  later_.push_back(false);
  return *this;
}

CompactWriter& CompactWriter::end_array() {
  out_.push_back(']');
  later_.pop_back();
  return *this;
}

CompactWriter& CompactWriter::key(std::string_view name) {
  separate();
  append_string(out_, name);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

CompactWriter& CompactWriter::string(std::string_view text) {
  separate();
  append_string(out_, text);
  return *this;
}

CompactWriter& CompactWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  return *this;
}

CompactWriter& CompactWriter::null() {
  separate();
  out_ += "null";
  return *this;
}

CompactWriter& CompactWriter::signed_number(std::int64_t value) {
  separate();
  append_integer(out_, value);
  return *this;
}

CompactWriter& CompactWriter::unsigned_number(std::uint64_t value) {
  separate();
  append_integer(out_, value);
  return *this;
}

CompactWriter& CompactWriter::value(const nlohmann::json& value) {
  separate();
  out_ += dump_compact(value);
  return *this;
}

}  // namespace zelk::json
