// The table that answers parenthesis matches after a failed scan must agree with the scan.
#include "prompt/call_expressions.h"

#include <gtest/gtest.h>

#include <random>

namespace zelk::prompt {
namespace {

TEST(ParenMatcher, AgreesWithAPlainScanForEveryOpening) {
  // Texts dense in parentheses, both quote kinds and backslashes, so scans that start at
  // different openings see quotes differently.
  std::mt19937 random(7);
  const std::string alphabet = "(()'\"\\ax";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    ParenMatcher matcher(text);
    // A guaranteed failure first, so every later answer comes from the table.
    const std::string with_unclosed = text + "(";
    ParenMatcher forced(with_unclosed);
    (void)forced.close_of(text.size());
    for (std::size_t open = 0; open < text.size(); ++open) {
      if (text[open] != '(') continue;
      EXPECT_EQ(matcher.close_of(open), scan_close_paren(text, open)) << text << " at " << open;
      EXPECT_EQ(forced.close_of(open), scan_close_paren(with_unclosed, open))
          << text << " at " << open;
    }
  }
}

}  // namespace
}  // namespace zelk::prompt
