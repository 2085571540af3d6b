#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::text {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
  const LossyCase cases[] = {
      {"ascii", "plain text", "plain text"},
      {"valid multibyte", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"empty", "", ""},
      {"stray continuation", "a\x80z", "a" + R + "z"},
      {"two stray continuations", "\x80\xBF", R + R},
      {"overlong two-byte lead", "\xC0\xAF", R + R},
      {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
      {"overlong four-byte", "\xF0\x80\x80\x80", R + R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"bytes never used", "\xFE\xFF\xF5", R + R + R},
      {"truncated at end", "ok\xE2\x82", "ok" + R},
      {"truncated four-byte before ascii", "\xF0\x9F\x98x", R + "x"},
      {"lead interrupted by lead", "\xE2\xC3\xA9", R + "\xC3\xA9"},
      // The Unicode standard's own example of the substitution practice.
      {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << c.name;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.name;
    EXPECT_TRUE(is_valid_utf8(decode_utf8_lossy(c.input))) << c.name;
    // Amid ASCII, at every alignment of the eight-byte steps over it.
    for (std::size_t pad = 1; pad <= 9; ++pad) {
      const std::string ascii(pad, 'a'), more(16, 'z');
      EXPECT_EQ(is_valid_utf8(ascii + c.input + more), c.input == c.expected)
          << c.name << " after " << pad;
    }
  }
}

TEST(Utf8CodePoints, FollowTheLossyDecoding) {
  EXPECT_EQ(to_code_points("h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), U"h\u00E9\u20AC\U0001F600");
  EXPECT_EQ(to_code_points(""), U"");
  // Each maximal ill-formed subpart is one U+FFFD, never a code point made of its bits
  // (an overlong space is not a space).
  EXPECT_EQ(to_code_points("a\xC0\xA0\xE2\x82z\x85"), U"a\uFFFD\uFFFD\uFFFDz\uFFFD");
}

TEST(Utf8Validation, BoundariesOfTheScalarRange) {
  EXPECT_TRUE(is_valid_utf8("\x7F"));
  EXPECT_TRUE(is_valid_utf8("\xC2\x80"));          // U+0080
  EXPECT_TRUE(is_valid_utf8("\xE0\xA0\x80"));      // U+0800
  EXPECT_TRUE(is_valid_utf8("\xED\x9F\xBF"));      // U+D7FF
  EXPECT_TRUE(is_valid_utf8("\xEE\x80\x80"));      // U+E000
  EXPECT_TRUE(is_valid_utf8("\xF0\x90\x80\x80"));  // U+10000
  EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));  // U+10FFFF
  EXPECT_TRUE(is_valid_utf8(std::string("a\0b", 3)));
  EXPECT_FALSE(is_valid_utf8("\xC1\xBF"));
  EXPECT_FALSE(is_valid_utf8("\xED\xBF\xBF"));  // U+DFFF
}

TEST(Utf8Validation, AHeadCutInsideItsLastCharacterLosesOnlyThatCharacter) {
  const std::string s = "h\xC3\xA9\xF0\x9F\x98\x80";  // hé😀
  const std::pair<std::size_t, std::size_t> cut_to_kept[] = {
      {0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 7}};
  for (const auto& [cut, kept] : cut_to_kept) {
    EXPECT_EQ(without_cut_last_char(std::string_view(s).substr(0, cut)), s.substr(0, kept)) << cut;
  }
  // Only a short last character goes: anything ill-formed before it stays for the check.
  EXPECT_FALSE(is_valid_utf8(without_cut_last_char("\xC1\xBF" "a\xE2\x82")));
  EXPECT_EQ(without_cut_last_char("ab\x80\x80\x80\x80"), "ab\x80\x80\x80\x80");
}

TEST(Utf8Chars, CountAndTakeNeverSplitACharacter) {
  const std::string s = "h\xC3\xA9llo\xF0\x9F\x98\x80!";  // héllo😀!
  EXPECT_EQ(count_chars(s), 7u);
  EXPECT_EQ(take_chars(s, 0), "");
  EXPECT_EQ(take_chars(s, 2), "h\xC3\xA9");
  EXPECT_EQ(take_chars(s, 6), "h\xC3\xA9llo\xF0\x9F\x98\x80");
  EXPECT_EQ(take_chars(s, 7), s);
  EXPECT_EQ(take_chars(s, 100), s);
  EXPECT_EQ(take_last_chars(s, 0), "");
  EXPECT_EQ(take_last_chars(s, 2), "\xF0\x9F\x98\x80!");
  EXPECT_EQ(take_last_chars(s, 6), "\xC3\xA9llo\xF0\x9F\x98\x80!");
  EXPECT_EQ(take_last_chars(s, 100), s);
  EXPECT_EQ(count_chars(""), 0u);
  // Ill-formed input counts like its lossy decoding and is still not split mid-sequence.
  EXPECT_EQ(count_chars("a\xE2\x82"), 2u);
  EXPECT_EQ(take_chars("\xF0\x9F\x98x", 1), "\xF0\x9F\x98");
}

TEST(Utf8Trim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string input, both, start, end;
  };
  const std::string ideographic = "\xE3\x80\x80";  // U+3000
  const std::string nbsp = "\xC2\xA0";             // U+00A0
  const std::string line_sep = "\xE2\x80\xA8";     // U+2028
  const std::string nel = "\xC2\x85";              // U+0085
  const std::string zwsp = "\xE2\x80\x8B";         // U+200B, not white space
  const std::string bom = "\xEF\xBB\xBF";          // U+FEFF, not white space
  const Case cases[] = {
      {"  x y \t\r\n", "x y", "x y \t\r\n", "  x y"},
      {ideographic + nbsp + "x" + line_sep + nel, "x", "x" + line_sep + nel,
       ideographic + nbsp + "x"},
      {"\v\f" + std::string("\xE2\x80\x8A") + "x\xE2\x81\x9F", "x", "x\xE2\x81\x9F",
       "\v\f\xE2\x80\x8Ax"},
      {zwsp + "x" + bom, zwsp + "x" + bom, zwsp + "x" + bom, zwsp + "x" + bom},
      {" \t ", "", "", ""},
      {"", "", "", ""},
      // A lone A0 byte is not U+00A0: nothing may be cut from ill-formed text.
      {"x\xA0", "x\xA0", "x\xA0", "x\xA0"},
      {"\xA0x", "\xA0x", "\xA0x", "\xA0x"},
      {" x\x80 ", "x\x80", "x\x80 ", " x\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_whitespace(c.input), c.both) << c.input;
    EXPECT_EQ(trim_whitespace_start(c.input), c.start) << c.input;
    EXPECT_EQ(trim_whitespace_end(c.input), c.end) << c.input;
  }
}

}  // namespace
}  // namespace zelk::text
