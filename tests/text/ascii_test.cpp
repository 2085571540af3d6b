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

TEST(AsciiEqualsNocase, ComparesWholeTextsWithOnlyAsciiLettersFolded) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"SKILL", "skill", true},        {"", "", true},    {"skill", "skills", false},
      {"\xC3\x84", "\xC3\xA4", false}, {"[", "{", false}, {"Review-2", "rEVIEW-2", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_equals_nocase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace zelk::text
