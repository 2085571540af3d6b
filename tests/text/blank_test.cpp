#include "text/blank.h"

#include <gtest/gtest.h>

namespace zelk::text {
namespace {

TEST(NonBlankText, KeepsOnlyTextWithSomethingInIt) {
  EXPECT_EQ(non_blank_text(std::nullopt), std::nullopt);
  EXPECT_EQ(non_blank_text(""), std::nullopt);
  EXPECT_EQ(non_blank_text(" \t\n\u00a0"), std::nullopt);
  EXPECT_EQ(non_blank_text(" x "), " x ");
}

}  // namespace
}  // namespace zelk::text
