/*
 * Checks the reading, writing and random creation of UUIDs. Every accepted spelling must give the
 * same bytes and be written back in one form, lower case with hyphens. Refused texts are matched
 * to exact messages, which fixes how positions and groups are counted and which fault is reported.
 */
#include "text/uuid.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace zelk::text {
namespace {

constexpr const char* kText = "0f8faa2b-5b1e-4c8a-9c5d-3e2a1b0c9d8e";

TEST(Uuid, ParsesEveryAcceptedFormToTheSameValue) {
  const auto expected = Uuid::parse(kText);
  ASSERT_TRUE(expected.has_value());
  // Bytes follow the order of the text: the first hex pair is bytes[0], the last is bytes[15].
  EXPECT_EQ(expected->bytes[0], 0x0f);
  EXPECT_EQ(expected->bytes[15], 0x8e);
  for (const char* form :
       {"0f8faa2b5b1e4c8a9c5d3e2a1b0c9d8e", "0F8FAA2B-5B1E-4C8A-9C5D-3E2A1B0C9D8E",
        "{0f8faa2b-5b1e-4c8a-9c5d-3e2a1b0c9d8e}",
        "urn:uuid:0f8Faa2b-5b1e-4c8a-9c5d-3e2a1b0c9d8E"}) {
    const auto u = Uuid::parse(form);
    ASSERT_TRUE(u.has_value()) << form << ": " << u.error();
    EXPECT_EQ(*u, *expected) << form;
    EXPECT_EQ(u->to_string(), kText) << form;
  }
}

TEST(Uuid, ParseErrorsDescribeTheFirstFault) {
  // Character positions count from 1 and groups from 0. Positions refer to the whole input: the
  // bad last digit is at 37 inside braces and at 45 after the nine characters of "urn:uuid:". An
  // opening brace without its partner is itself the bad character, and the prefix is accepted in
  // lower case only.
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid length: found 0"},
      {"abc", "invalid length: found 3"},
      {"0f8faa2b5b1e4c8a9c5d3e2a1b0c9d8", "invalid length: found 31"},
      {"0f8faa2b5b1e4c8a9c5d3e2a1b0c9d8e0", "invalid length: found 33"},
      {"0f8faa2g-5b1e-4c8a-9c5d-3e2a1b0c9d8e", "invalid character: found `g` at 8"},
      {" 0f8faa2b-5b1e-4c8a-9c5d-3e2a1b0c9d8e", "invalid character: found ` ` at 1"},
      {"0f8faa2b-5b1e-4c8a-9c5d-3e2a1b0c9d8e ", "invalid character: found ` ` at 37"},
      {"0f8faa2b-5b1e-4c8a-9c5d-3e2a1b0c9d8\xC3\xA9", "invalid character: found `\xC3\xA9` at 36"},
      {"0f8faa2b-5b1e-4c8a-9c5d-3e2a1b0c9d8\xC3", "invalid character: found `\xEF\xBF\xBD` at 36"},
      {"0f8faa2b-5b1e-4c8a-9c5d", "invalid group count: expected 5, found 4"},
      {"0f8faa2b-5b1e-4c8a-9c5d-3e2a-1b0c9d8e", "invalid group count: expected 5, found 6"},
      {"0f8faa2-b5b1e-4c8a-9c5d-3e2a1b0c9d8e",
       "invalid group length in group 0: expected 8, found 7"},
      {"0f8faa2b-5b1e-4c8a-9c5-d3e2a1b0c9d8e",
       "invalid group length in group 3: expected 4, found 3"},
      {"0f8faa2b-5b1e-4c8a-9c5d-3e2a1b0c9d8",
       "invalid group length in group 4: expected 12, found 11"},
      {"0f8faa2b-5b1e-4c8a-9c5d-3e2a1b0c9d8e0",
       "invalid group length in group 4: expected 12, found 13"},
      {"{0f8faa2b-5b1e-4c8a-9c5d-3e2a1b0c9d8e", "invalid character: found `{` at 1"},
      {"{0f8faa2b-5b1e-4c8a-9c5d-3e2a1b0c9d8x}", "invalid character: found `x` at 37"},
      {"{0f8faa2b-5b1e-4c8a-9c5d-3e2a1b0c9d8e0}",
       "invalid group length in group 4: expected 12, found 13"},
      {"{}", "invalid group count: expected 5, found 1"},
      {"urn:uuid:0f8faa2b-5b1e-4c8a-9c5d-3e2a1b0c9d8",
       "invalid group length in group 4: expected 12, found 11"},
      {"urn:uuid:0f8faa2b-5b1e-4c8a-9c5d-3e2a1b0c9d8z", "invalid character: found `z` at 45"},
      {"URN:uuid:0f8faa2b-5b1e-4c8a-9c5d-3e2a1b0c9d8e", "invalid character: found `U` at 1"},
  };
  for (const auto& [text, message] : cases) {
    const auto u = Uuid::parse(text);
    ASSERT_FALSE(u.has_value()) << text;
    EXPECT_EQ(u.error(), message) << text;
  }
}

TEST(Uuid, NewV4IsRandomWithVersionAndVariantBits) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 1000; ++i) {
    const Uuid u = Uuid::new_v4();
    // The high half of byte 6 is the version, and the top two bits of byte 8 are the variant,
    // binary 10. In kText these bytes are 4c and 9c, and 9c & C0 gives 80.
    EXPECT_EQ(u.bytes[6] >> 4, 4);
    EXPECT_EQ(u.bytes[8] & 0xC0, 0x80);
    EXPECT_FALSE(u.is_nil());
    EXPECT_EQ(Uuid::parse(u.to_string()), u);
    seen.insert(u);
  }
  // A version 4 value has 122 random bits, so a repeat among 1000 would point to a broken random
  // source.
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_TRUE(Uuid::nil().is_nil());
  EXPECT_EQ(Uuid::nil().to_string(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace zelk::text
