#include "text/ascii.h"

#include <gtest/gtest.h>

namespace zelk::text {
namespace {

TEST(AsciiLower, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("PowerShell-7 CMD"), "powershell-7 cmd");
  EXPECT_EQ(ascii_lower(""), "");
  // Bytes of other characters stay as they are, whatever the locale says about them.
  EXPECT_EQ(ascii_lower("\xC3\x84RGER @[`{"), "\xC3\x84rger @[`{");
}

}  // namespace
}  // namespace zelk::text
