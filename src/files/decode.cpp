/*
 * Finds out how a file's bytes are encoded and turns them into UTF-8. decode_text_bytes cuts the
 * input to the limit, then tries a byte-order mark, the share of NUL bytes, strict UTF-8 and last
 * Latin-1, so the order of the tests decides the result. UTF-16 goes through code units on its way
 * to UTF-8. convert_line_endings stands apart and works on text already decoded.
 */
#include "files/decode.h"

#include <algorithm>

#include "text/utf8.h"

namespace zelk::files {
namespace {

// More than 5 % NUL bytes in the first 8 KiB reads as binary.
constexpr std::size_t kBinarySample = 8192;

bool looks_binary(std::string_view bytes) {
  const std::string_view sample = bytes.substr(0, kBinarySample);
  const auto nuls = static_cast<std::size_t>(std::count(sample.begin(), sample.end(), '\0'));
  // Integer form of nuls / size > 1/20. In a full sample of 8192 bytes, 409 NULs give 8180 and
  // pass as text, 410 give 8200 and read as binary.
  return 20 * nuls > sample.size();
}

std::string utf16_to_text(const std::vector<char16_t>& units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra ++i below keeps the low half from being read again as a lone one.
      text::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form, so U+FFFD stands in for it.
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, u);
    }
  }
  return out;
}

std::string latin1_to_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Each Latin-1 byte is the code point of the same number, so this cannot fail. The unsigned type
  // matters: a signed char would turn 0xE9 negative.
  for (unsigned char b : bytes) text::append_utf8(out, b);
  return out;
}

// `from` must not be empty, or `at` would stop moving and the loop would not end. Replaced text is
// not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string_view::npos;) {
    out.append(text.substr(at, hit - at)).append(to);
    at = hit + from.size();
  }
  out.append(text.substr(at));
  return out;
}

std::vector<char16_t> utf16_units(std::string_view bytes, bool big_endian) {
  std::vector<char16_t> units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(big_endian ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
  }
  return units;
}

}  // namespace

std::vector<char16_t> decode_utf16_le(std::string_view bytes) {
  return utf16_units(bytes, false);
}
std::vector<char16_t> decode_utf16_be(std::string_view bytes) {
  return utf16_units(bytes, true);
}

DecodedFile decode_text_bytes(std::string_view bytes, std::optional<std::size_t> limit,
                              std::optional<std::uint64_t> total_len) {
  DecodedFile out;
  out.byte_len = total_len.value_or(bytes.size());
  if (limit && out.byte_len > *limit) {
    out.truncated = true;
    bytes = bytes.substr(0, *limit);
  }

  if (bytes.starts_with("\xEF\xBB\xBF")) {
    out.bom = "utf-8";
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE")) {
    const bool big = bytes[0] == '\xFE';
    // The mark goes before the bytes are paired, so it does not show up in the content as U+FEFF.
    bytes.remove_prefix(2);
    auto units = big ? decode_utf16_be(bytes) : decode_utf16_le(bytes);
    // A limit that parts a surrogate pair leaves its first half, which is no broken text.
    if (out.truncated && !units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) {
      units.pop_back();
    }
    out.content = utf16_to_text(units);
    out.encoding = big ? "utf-16be" : "utf-16le";
    out.bom = out.encoding;
    out.newline = detect_line_ending(out.content);
    return out;
  }

  // Comes after the UTF-16 branch because plain English text in UTF-16 is about half NUL bytes and
  // would count as binary.
  if (!bytes.empty() && looks_binary(bytes)) {
    out.encoding = "binary";
    out.is_binary = true;
    return out;
  }
  // A limit that cuts through the last character leaves UTF-8 text all the same: the text
  // goes without that piece rather than being read as Latin-1 whole.
  const std::string_view whole_chars = out.truncated ? text::without_cut_last_char(bytes) : bytes;
  if (text::is_valid_utf8(whole_chars)) {
    out.content = std::string(whole_chars);
    out.encoding = "utf-8";
  } else {
    out.content = latin1_to_text(bytes);
    out.encoding = "latin1-lossy";
  }
  out.newline = detect_line_ending(out.content);
  return out;
}

std::string detect_line_ending(std::string_view text) {
  return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

std::string convert_line_endings(const std::optional<std::string>& existing,
                                 std::string_view text) {
  if (!existing) return std::string(text);
  // Existing CR LF pairs become LF first; otherwise the last step would turn "\r\n" into "\r\r\n".
  // For a CR LF file, "a\r\nb\n" becomes "a\nb\n" and then "a\r\nb\r\n".
  std::string bare = replace_all(text, "\r\n", "\n");
  if (existing->find("\r\n") == std::string::npos) return bare;
  return replace_all(bare, "\n", "\r\n");
}

}  // namespace zelk::files
