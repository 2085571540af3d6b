/*
 * Checks that empty text and Unicode white space count as blank, and that non_blank_text turns
 * both into nullopt.
 */
#include "text/blank.h"

#include <gtest/gtest.h>

namespace zelk::text {
namespace {

TEST(IsBlank, OnlyUnicodeWhiteSpaceIsBlank) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n\u00a0\u3000"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\u200b"));  // a zero-width space is no white space
}

TEST(NonBlankText, KeepsOnlyTextWithSomethingInIt) {
  EXPECT_EQ(non_blank_text(std::nullopt), std::nullopt);
  EXPECT_EQ(non_blank_text(""), std::nullopt);
  EXPECT_EQ(non_blank_text(" \t\n\u00a0"), std::nullopt);
  // Text that is kept comes back whole, outer spaces included.
  EXPECT_EQ(non_blank_text(" x "), " x ");
}

}  // namespace
}  // namespace zelk::text
