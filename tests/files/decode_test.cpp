/*
 * Checks how raw file bytes become text and how new text takes on the line endings of the file it
 * replaces. Tables of cases go through decode_text_bytes, where a UTF-16 mark settles the
 * encoding, and other bytes are judged by their share of NULs and then by whether they are valid
 * UTF-8, with Latin-1 as the fallback. Further cases cut the input at a limit, where a split
 * character must not change the encoding found. convert_line_endings is tested apart from
 * decoding.
 */
#include "files/decode.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::files {
namespace {

using namespace std::string_literals;

struct DecodeCase {
  const char* label;
  // Bytes with a NUL inside need the s suffix in the table, because a plain literal would end at
  // the first NUL.
  std::string bytes;
  std::string content;
  std::string encoding;
  std::optional<std::string> bom;
  bool is_binary = false;
};

TEST(DecodeTextBytes, ChoosesTheRuleByMarkNulDensityAndValidity) {
  // Binary starts between 409 and 410 NULs in 8192 bytes, either side of 5 percent (409.6).
  const std::string nul_409 = std::string(409, '\0') + std::string(8192 - 409, 'a');
  const std::string nul_410 = std::string(410, '\0') + std::string(8192 - 410, 'a');
  const DecodeCase cases[] = {
      {"empty", "", "", "utf-8", std::nullopt},
      {"utf-8 mark alone", "\xEF\xBB\xBF", "", "utf-8", "utf-8"},
      {"utf-8 with mark", "\xEF\xBB\xBFh\xC3\xA9", "h\xC3\xA9", "utf-8", "utf-8"},
      {"utf-8 mark then NULs", "\xEF\xBB\xBF"s + std::string(10, '\0'), "", "binary", "utf-8",
       true},
      {"utf-16le", "\xFF\xFEh\0\xE9\0"s, "h\xC3\xA9", "utf-16le", "utf-16le"},
      {"utf-16be", "\xFE\xFF\0h\0\xE9"s, "h\xC3\xA9", "utf-16be", "utf-16be"},
      {"utf-16 of NULs is text", "\xFF\xFE\0\0\0\0"s, "\0\0"s, "utf-16le", "utf-16le"},
      {"utf-16 odd byte dropped", "\xFF\xFEh\0i"s, "h", "utf-16le", "utf-16le"},
      {"utf-16 pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80", "utf-16le", "utf-16le"},
      {"utf-16 lone high surrogate", "\xFF\xFE\x3D\xD8h\0"s, "\xEF\xBF\xBDh", "utf-16le",
       "utf-16le"},
      {"single FE byte", "\xFE", "\xC3\xBE", "latin1-lossy", std::nullopt},
      {"not utf-8", "\xC3\x28", "\xC3\x83(", "latin1-lossy", std::nullopt},
      {"409 NULs in 8 KiB", nul_409, nul_409, "utf-8", std::nullopt},
      {"410 NULs in 8 KiB", nul_410, "", "binary", std::nullopt, true},
      {"NULs past the sample do not count", std::string(8192, 'a') + std::string(5000, '\0'),
       std::string(8192, 'a') + std::string(5000, '\0'), "utf-8", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const DecodedFile d = decode_text_bytes(c.bytes, kDecodeLimit);
    EXPECT_EQ(d.content, c.content);
    EXPECT_EQ(d.encoding, c.encoding);
    EXPECT_EQ(d.bom, c.bom);
    EXPECT_EQ(d.is_binary, c.is_binary);
    // The length is that of the input, so it counts the mark and an odd last byte that the text
    // leaves out.
    EXPECT_EQ(d.byte_len, c.bytes.size());
    EXPECT_FALSE(d.truncated);
    EXPECT_EQ(d.newline, "\n");
  }
}

TEST(DecodeTextBytes, NewlineFollowsTheFirstCrLfPair) {
  // One CRLF pair anywhere decides, even after a bare LF; a lone CR does not count.
  EXPECT_EQ(decode_text_bytes("a\nb\r\n").newline, "\r\n");
  EXPECT_EQ(decode_text_bytes("a\rb\n").newline, "\n");
  // In the raw UTF-16 a NUL stands between CR and LF, so the pair shows only in the decoded text.
  EXPECT_EQ(decode_text_bytes("\xFF\xFE\r\0\n\0"s).newline, "\r\n");
}

TEST(DecodeTextBytes, ALimitCutsTheDecodedPartAndKeepsTheWholeLength) {
  const DecodedFile d = decode_text_bytes("abcdef", 4);
  EXPECT_TRUE(d.truncated);
  EXPECT_EQ(d.content, "abcd");
  EXPECT_EQ(d.byte_len, 6u);

  // A cut through the last character leaves the text UTF-8, without that piece; UTF-16 cut
  // inside a surrogate pair loses its first half. Bytes that are not UTF-8 before the cut
  // are still Latin-1.
  const struct {
    std::string bytes;
    // Counted in raw bytes with the mark included: a limit of 4 on a marked UTF-8 file leaves one
    // byte after the mark, half of a character, and so no text.
    std::size_t limit;
    std::string content;
    std::string encoding;
  } cuts[] = {
      {"ab\xC3\xA9", 3, "ab", "utf-8"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC", "utf-8"},
      {"a\xF0\x9F\x98\x80", 4, "a", "utf-8"},
      {"\xEF\xBB\xBF\xC3\xA9", 4, "", "utf-8"},
      {"\xFF\xFE"
       "a\0\x3D\xD8\x00\xDE"s,
       6, "a", "utf-16le"},
      {"\xFE\xFF\xD8\x3D\xDE\x00"s, 5, "", "utf-16be"},
      {"\xE9t\xC3\xA9", 3, "\xC3\xA9t\xC3\x83", "latin1-lossy"},
  };
  for (const auto& c : cuts) {
    const DecodedFile d = decode_text_bytes(c.bytes, c.limit);
    EXPECT_TRUE(d.truncated);
    EXPECT_EQ(d.content, c.content) << c.bytes;
    EXPECT_EQ(d.encoding, c.encoding) << c.bytes;
  }

  // The caller may hand over only the prefix and say how long the file was.
  const DecodedFile prefix = decode_text_bytes("abcd", 4, 9u << 20);
  EXPECT_TRUE(prefix.truncated);
  // Four bytes fill the limit exactly; it is the stated length of 9 MiB that makes the result
  // truncated.
  EXPECT_EQ(prefix.byte_len, 9u << 20);
}

TEST(ConvertLineEndings, FollowsTheFileBeingReplaced) {
  struct Case {
    std::optional<std::string> existing;
    std::string text;
    std::string want;
  };
  // An absent file and an empty one differ: the first leaves the text alone, the second counts as
  // an LF file. Pairs already in the text must not gain a second CR.
  const Case cases[] = {
      {std::nullopt, "a\r\nb\n", "a\r\nb\n"},  // a new file keeps what it was given
      {"x\r\ny", "a\nb\r\nc", "a\r\nb\r\nc"},
      {"x\ny", "a\r\nb\nc", "a\nb\nc"},
      {"x\r\n", "a\r\r\nb\r", "a\r\r\nb\r"},  // lone CRs untouched
      {"", "a\r\n", "a\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_line_endings(c.existing, c.text), c.want);
}

}  // namespace
}  // namespace zelk::files
