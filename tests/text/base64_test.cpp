/*
 * Checks the base64 codec against known pairs in both directions, then against its own output for
 * byte runs of growing length. Refused input goes through base64_decode_detailed for the message
 * and through base64_decode for the bare absence of a value, so both decoders must agree on what
 * is valid.
 */
#include "text/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::text {
namespace {

TEST(Base64, EncodesTheStandardVectors) {
  // The last pair has 18 bytes of FF before 18 of zero, so a step of twelve bytes ends up holding
  // six of each.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"abc", "YWJj"},
      {"ab", "YWI="},
      {"a", "YQ=="},
      {std::string("\x00\xFF\xFE", 3), "AP/+"},
      // Long enough to be encoded twelve bytes at a time, with a tail after.
      {"The quick brown fox jumps over the lazy dog",
       "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZw=="},
      {std::string(18, '\xFF') + std::string(18, '\x00'),
       "////////////////////////AAAAAAAAAAAAAAAAAAAAAAAA"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
  // The explicit length matters: built from the literal alone, the string would end at the NUL and
  // be empty.
  EXPECT_EQ(base64_encode(std::string("\0", 1)), "AA==");
}

TEST(Base64, RoundTripsEveryByteValueAtEveryLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // The step grows with the length: 0 to 16 one by one, then 18, 20 and so on.
  for (std::size_t len = 0; len <= all.size(); len += 1 + len / 16) {
    // Taking the tail brings in high bytes at once: length 3 is FD FE FF.
    const std::string bytes = all.substr(all.size() - len);
    const auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded.has_value()) << len;
    EXPECT_EQ(*decoded, bytes) << len;
  }
}

// Parts are one run of bytes: a group of three may span two or three of them, and a part
// may be empty.
TEST(Base64, PartsEncodeAsTheirJoinedBytes) {
  std::string bytes;
  for (int i = 0; i < 3; ++i) bytes += "\x00\xFF\x10zelk-host\x80\x7F!";
  for (std::size_t a = 0; a <= bytes.size(); ++a) {
    for (std::size_t b = a; b <= bytes.size(); ++b) {
      const std::string_view all(bytes);
      const std::string_view parts[] = {all.substr(0, a), all.substr(a, b - a), all.substr(b)};
      std::string out = "prefix:";
      base64_encode_append(parts, out);
      ASSERT_EQ(out, "prefix:" + base64_encode(bytes)) << a << " " << b;
    }
  }
}

TEST(Base64, RefusesNonCanonicalTextNamingTheFault) {
  // Bits left over in the last symbol must be zero. In "YR==" the R is 17, binary 010001; its top
  // two bits finish the byte and the remaining 0001 is refused. Symbols are named by their decimal
  // byte value, offsets count from 0.
  const std::pair<std::string, std::string> cases[] = {
      {"YQ", "Invalid padding"},
      {"YQ=", "Invalid padding"},
      {"YQ===", "Invalid padding"},
      {"YWJj====", "Invalid padding"},
      {"=", "Invalid padding"},
      {"Y", "Invalid input length: 1"},
      {"YWJjY", "Invalid input length: 5"},
      {"YWJjY===", "Invalid input length: 8"},
      {"YR==", "Invalid last symbol 82, offset 1."},
      {"YWJ=", "Invalid last symbol 74, offset 2."},
      {"YW Jj", "Invalid symbol 32, offset 2."},
      {"YWJj\n", "Invalid symbol 10, offset 4."},
      {"YQ==YQ==", "Invalid symbol 61, offset 2."},
      {"-_8=", "Invalid symbol 45, offset 0."},
      {"\xC3\xA9QQ", "Invalid symbol 195, offset 0."},
  };
  for (const auto& [text, message] : cases) {
    const auto decoded = base64_decode_detailed(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error(), message) << text;
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace zelk::text
