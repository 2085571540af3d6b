// Cutting a diff to size and into hunks, and the revise prompt built from a hunk.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "git/diff.h"
#include "git/revise_prompt.h"
#include "text/utf8.h"

namespace zelk::git {
namespace {

using nlohmann::json;

// The limit counts bytes of diff text. A text of exactly kDiffLimit is left alone and the call
// returns false; one byte more is cut back to the limit, and the marker is then added on top, so
// the result is longer than kDiffLimit.
TEST(TruncateDiff, CutsOnlyPastTheLimitAndNeverInsideACharacter) {
  std::string exact(kDiffLimit, 'a');
  EXPECT_FALSE(truncate_diff(exact));
  EXPECT_EQ(exact.size(), kDiffLimit);

  std::string over(kDiffLimit + 1, 'a');
  EXPECT_TRUE(truncate_diff(over));
  EXPECT_EQ(over, std::string(kDiffLimit, 'a') + "\n\n[diff truncated]");

  // A three-byte character straddling the limit is dropped whole.
  std::string straddle(kDiffLimit - 1, 'a');
  // The first of the three bytes would still fit, as byte number kDiffLimit. Keeping it would
  // leave invalid UTF-8, so the cut moves back to kDiffLimit - 1.
  straddle += "\xE2\x82\xAC";
  EXPECT_TRUE(truncate_diff(straddle));
  EXPECT_EQ(straddle, std::string(kDiffLimit - 1, 'a') + "\n\n[diff truncated]");
  EXPECT_TRUE(text::is_valid_utf8(straddle));
}

TEST(SplitHunks, HeadersOpenHunksAndEverythingAfterBelongsToThem) {
  // Lines before the first @@ are dropped. Unlike parse_unified_diff, this splitter removes
  // carriage returns and leaves no empty last line in the body.
  const std::string diff =
      "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\r\n+b\n\n\\ No newline at end of "
      "file\n"
      "diff --git a/y b/y\n@@\n@@ -5 +5 @@ ctx\n@\n";
  const auto hunks = split_hunks(diff);
  ASSERT_EQ(hunks.size(), 3u);
  EXPECT_EQ(hunks[0], json({{"body", "-a\n+b\n\n\\ No newline at end of file\ndiff --git a/y b/y"},
                            {"header", "@@ -1 +1 @@"},
                            {"index", 0},
                            {"new_count", 0},
                            {"new_start", 0},
                            {"old_count", 0},
                            {"old_start", 0}}));
  // A bare "@@" is enough to open a hunk, and the header right after it leaves its body empty. A
  // single "@" is not, so it stays as body text.
  EXPECT_EQ(hunks[1]["header"], "@@");
  EXPECT_EQ(hunks[1]["body"], "");
  EXPECT_EQ(hunks[2]["header"], "@@ -5 +5 @@ ctx");
  EXPECT_EQ(hunks[2]["body"], "@");
  EXPECT_EQ(hunks[2]["index"], 2);
  EXPECT_EQ(split_hunks(""), json::array());
  EXPECT_EQ(split_hunks("Binary files a/x and b/x differ\n"), json::array());
}

TEST(RevisePrompt, BuildsThePromptAroundUntrimmedValues) {
  // Keys are read in both spellings, hunkHeader as well as hunk_body. The missing path becomes
  // `file`.
  auto prompt = build_revise_prompt(
      {{"hunkHeader", "@@ -1 +1 @@"}, {"hunk_body", "-a\n+b"}, {"feedback", " keep a "}});
  ASSERT_TRUE(prompt.has_value());
  EXPECT_EQ(*prompt,
            "Revise the following change based on reviewer feedback.\n\nFile: `file`\nHunk:\n"
            "```diff\n@@ -1 +1 @@\n-a\n+b\n```\n\nFeedback:\n keep a \n\nProduce an updated patch "
            "(unified diff) that addresses the feedback. Keep changes minimal and safe.");
  // Only a missing path gets the default; an empty one is used as it is.
  EXPECT_NE(
      build_revise_prompt({{"path", ""}, {"feedback", "x"}})->get<std::string>().find("File: ``"),
      std::string::npos);
  // Blank feedback is refused after trimming, yet the prompt above keeps the spaces around " keep
  // a ".
  EXPECT_EQ(build_revise_prompt({{"feedback", "   "}}).error().text, "feedback cannot be empty");
}

}  // namespace
}  // namespace zelk::git
