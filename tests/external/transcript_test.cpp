// The recent text of one session file: pieces, order, bounds and read errors.
#include <gtest/gtest.h>

#include "external/sessions.h"
#include "session_home.h"
#include "text/utf8.h"

namespace zelk::external {
namespace {

using testing::write_home_file;

std::string line_with(std::string_view key, const std::string& text) {
  return "{\"" + std::string(key) + "\":\"" + text + "\"}\n";
}

TEST(SessionTranscript, PiecesReadOldestFirst) {
  const auto path = write_home_file(
      "t/a.jsonl", "plain text line\n\n" + line_with("message", "from message") +
                       R"({"payload":{"message":"from payload"},"message":"not this"})"
                       "\n" +
                       R"({"message":{"nested":true}})"
                       "\n" +
                       line_with("text", "") + line_with("content", "last"));
  const auto text = read_external_session_transcript(path.string(), 8000);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "plain text line\nfrom message\nfrom payload\n{\"message\":{\"nested\":true}}\nlast");
}

TEST(SessionTranscript, BoundsAndCuts) {
  const std::string long_message(300, 'x');
  const auto one = write_home_file("t/one.jsonl", line_with("message", long_message));
  EXPECT_EQ(*read_external_session_transcript(one.string(), 8000), std::string(200, 'x'));
  EXPECT_EQ(*read_external_session_transcript(one.string(), 10), std::string(80, 'x') + "\u2026");

  const auto two = write_home_file(
      "t/two.jsonl", line_with("message", std::string(100, 'o')) + line_with("message", "newer"));
  // The cut keeps the oldest part of what was collected.
  EXPECT_EQ(*read_external_session_transcript(two.string(), 80), std::string(80, 'o') + "\u2026");

  std::string many;
  for (int i = 0; i < 60; ++i) many += line_with("message", "m" + std::to_string(i));
  const auto last40 = write_home_file("t/many.jsonl", many);
  const auto text = *read_external_session_transcript(last40.string(), 8000);
  EXPECT_TRUE(text.starts_with("m20\n")) << text;
  EXPECT_TRUE(text.ends_with("\nm59"));

  const auto big = write_home_file("t/big.jsonl", [] {
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += line_with("message", std::string(200, 'y'));
    return lines;
  }());
  const auto capped = *read_external_session_transcript(big.string(), 100000);
  EXPECT_EQ(text::count_chars(capped), 8001u);
}

TEST(SessionTranscript, EmptyFileIsEmptyTextMissingFileIsTheReadError) {
  const auto empty = write_home_file("t/empty.jsonl", "");
  EXPECT_EQ(read_external_session_transcript(empty.string(), 100), "");
  const auto missing = read_external_session_transcript("/nonexistent/x.jsonl", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace zelk::external
