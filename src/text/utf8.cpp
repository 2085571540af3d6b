#include "text/utf8.h"

#include <cstdint>

#include "text/byte_words.h"

namespace zelk::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Step {
  std::size_t length;  // bytes taken: the whole character, or the maximal ill-formed subpart
  bool valid;
  char32_t code;  // meaningful only when valid
};

// Reads one character at `i`. An ill-formed sequence is cut at the first byte that cannot
// continue it, which is the Unicode "maximal subpart" rule: every such subpart becomes one
// U+FFFD and decoding resumes at the byte that broke it.
Step step_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return {1, true, b0};

  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t code;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    code = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    code = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {1, false, 0};
  }

  std::size_t taken = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + taken >= s.size()) return {taken, false, 0};
    const auto b = static_cast<std::uint8_t>(s[i + taken]);
    const std::uint8_t min = k == 0 ? lo : 0x80;
    const std::uint8_t max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) return {taken, false, 0};
    code = (code << 6) | (b & 0x3F);
    ++taken;
  }
  return {taken, true, code};
}

// Start of the character that ends just before `end`. Valid text is assumed; on stray
// continuation bytes it stops after at most three of them.
std::size_t start_of_last(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  int back = 0;
  while (start > 0 && back < 3 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) {
    --start;
    ++back;
  }
  return start;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view without_cut_last_char(std::string_view bytes) {
  std::size_t lead = bytes.size();
  while (lead > 0 && bytes.size() - lead < 3 &&
         (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80) {
    --lead;
  }
  if (lead == 0) return bytes;
  --lead;
  const auto first = static_cast<unsigned char>(bytes[lead]);
  const std::size_t wanted = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  return bytes.size() - lead < wanted ? bytes.substr(0, lead) : bytes;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // ASCII eight bytes at a time: saved terminal output and base64 are mostly that.
    if (bytes.size() - i >= kWordBytes && !word_has_non_ascii(load_word(bytes.data() + i))) {
      i += kWordBytes;
      continue;
    }
    const Step st = step_at(bytes, i);
    if (!st.valid) return false;
    i += st.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    // Runs of ASCII, most of most texts, go out whole.
    std::size_t ascii = i;
    while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
    out.append(bytes.substr(i, ascii - i));
    i = ascii;
    if (i == bytes.size()) break;
    const Step st = step_at(bytes, i);
    if (st.valid) {
      out.append(bytes.substr(i, st.length));
    } else {
      out.append(kReplacement);
    }
    i += st.length;
  }
  return out;
}

std::u32string to_code_points(std::string_view bytes) {
  std::u32string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const Step st = step_at(bytes, i);
    out.push_back(st.valid ? st.code : U'\uFFFD');
    i += st.length;
  }
  return out;
}

std::size_t count_chars(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++n) i += step_at(utf8, i).length;
  return n;
}

std::string_view take_chars(std::string_view utf8, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_chars && i < utf8.size(); ++n) i += step_at(utf8, i).length;
  return utf8.substr(0, i);
}

std::string_view take_last_chars(std::string_view utf8, std::size_t max_chars) {
  const std::size_t total = count_chars(utf8);
  if (total <= max_chars) return utf8;
  return utf8.substr(take_chars(utf8, total - max_chars).size());
}

std::string_view trim_whitespace_start(std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const Step st = step_at(utf8, i);
    if (!st.valid || !is_white_space(st.code)) break;
    i += st.length;
  }
  return utf8.substr(i);
}

std::string_view trim_whitespace_end(std::string_view utf8) {
  std::size_t end = utf8.size();
  while (end > 0) {
    const std::size_t start = start_of_last(utf8, end);
    const Step st = step_at(utf8, start);
    if (!st.valid || start + st.length != end || !is_white_space(st.code)) break;
    end = start;
  }
  return utf8.substr(0, end);
}

std::string_view trim_whitespace(std::string_view utf8) {
  return trim_whitespace_end(trim_whitespace_start(utf8));
}

}  // namespace zelk::text
