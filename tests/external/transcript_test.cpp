// The recent text of one session file: pieces, order, bounds and read errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "external/sessions.h"
#include "session_home.h"
#include "text/utf8.h"

namespace zelk::external {
namespace {

using testing::write_home_file;

// Pastes the text in unescaped, so it must hold no quote, backslash or control character. The
// closing newline lets calls be joined into a file of several lines.
std::string line_with(std::string_view key, const std::string& text) {
  return "{\"" + std::string(key) + "\":\"" + text + "\"}\n";
}

TEST(SessionTranscript, PiecesReadOldestFirst) {
  // Each line goes a different way: text that is not JSON stays as it is, the blank line and the
  // empty "text" add no piece, payload.message wins over the outer message, and a message that is
  // not a string leaves the raw line.
  const auto path =
      write_home_file(".codex/sessions/t/a.jsonl",
                      "plain text line\n\n" + line_with("message", "from message") +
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
  const auto one =
      write_home_file(".codex/sessions/t/one.jsonl", line_with("message", long_message));
  // One piece is cut to 200 characters before the overall bound applies, and this cut leaves no
  // ellipsis.
  EXPECT_EQ(*read_external_session_transcript(one.string(), 8000), std::string(200, 'x'));
  // A bound of 10 still gives 80 characters, so small bounds are raised to 80. The ellipsis comes
  // on top of the bound.
  EXPECT_EQ(*read_external_session_transcript(one.string(), 10), "\u2026" + std::string(80, 'x'));

  // Joined, these are 100 + 1 + 5 = 106 characters. A bound of 80 leaves 74 of the old line, the
  // newline and "newer".
  const auto two =
      write_home_file(".codex/sessions/t/two.jsonl",
                      line_with("message", std::string(100, 'o')) + line_with("message", "newer"));
  // The cut takes the oldest part of what was collected: the newest line stays whole.
  EXPECT_EQ(*read_external_session_transcript(two.string(), 80),
            "\u2026" + std::string(74, 'o') + "\nnewer");

  std::string many;
  // Of 60 lines the last 40 are kept, so the first one left is m20.
  for (int i = 0; i < 60; ++i) many += line_with("message", "m" + std::to_string(i));
  const auto last40 = write_home_file(".codex/sessions/t/many.jsonl", many);
  const auto text = *read_external_session_transcript(last40.string(), 8000);
  EXPECT_TRUE(text.starts_with("m20\n")) << text;
  EXPECT_TRUE(text.ends_with("\nm59"));

  const auto big = write_home_file(".codex/sessions/t/big.jsonl", [] {
    std::string lines;
    // 40 pieces of 200 and 39 newlines make 8039 characters, just over the upper bound of 8000
    // that holds even when 100000 is asked for.
    for (int i = 0; i < 40; ++i) lines += line_with("message", std::string(200, 'y'));
    return lines;
  }());
  const auto capped = *read_external_session_transcript(big.string(), 100000);
  // 8000 characters and the ellipsis. Counted in bytes the sum would differ, as the ellipsis takes
  // three in UTF-8.
  EXPECT_EQ(text::count_chars(capped), 8001u);
}

// The transcript is read back from the end, so a session of any size gives its last lines.
TEST(SessionTranscript, AHugeSessionGivesItsLastLines) {
  // The tail opens with a newline to end the hole's line; without it "before last" would be part
  // of that overlong line and be lost.
  const auto path = testing::write_huge_home_file(
      ".codex/sessions/t/huge.jsonl", line_with("message", "first"),
      "\n" + line_with("message", "before last") + line_with("message", "last"));
  const auto text = read_external_session_transcript(path.string(), 8000);
  ASSERT_TRUE(text) << text.error();
  // The hole before them is one line too long to read back: the transcript stops there.
  EXPECT_EQ(*text, "before last\nlast");
}

TEST(SessionTranscript, InvalidUtf8InTheLastLinesIsTheReadError) {
  const auto path =
      write_home_file(".codex/sessions/t/bad.jsonl", line_with("message", "ok") + "\xff\n");
  // The bad line is read first, being the last, and fails the whole call: the good "ok" before it
  // is not returned.
  EXPECT_EQ(read_external_session_transcript(path.string(), 100).error(),
            "stream did not contain valid UTF-8");
  // Lines before what the transcript needs are never read.
  const auto fine = write_home_file(".codex/sessions/t/old-bad.jsonl",
                                    "\xff\n" + line_with("message", std::string(90, 'o')));
  // The 90 characters of the last line already fill the bound of 80, so reading stops before the
  // bad byte.
  EXPECT_EQ(read_external_session_transcript(fine.string(), 80).value(),
            "\u2026" + std::string(80, 'o'));
}

// A store that is itself a link elsewhere stays that store, for the listing and the read.
TEST(SessionTranscript, AStoreThatIsALinkIsStillThatStore) {
  namespace fs = std::filesystem;
  const auto moved =
      write_home_file("elsewhere/projects/-work-app/cl.jsonl", line_with("message", "moved store"));
  fs::create_directories(testing::test_home() / ".claude");
  // Two steps up from cl.jsonl is the real projects folder. The link's name must still be free,
  // since create_directory_symlink throws when it exists.
  fs::create_directory_symlink(moved.parent_path().parent_path(),
                               testing::test_home() / ".claude/projects");
  const auto grok = write_home_file("elsewhere/grok.json", R"([{"session_id":"g"}])");
  fs::create_directories(testing::test_home() / ".grok");
  fs::create_symlink(grok, testing::test_home() / ".grok/active_sessions.json");

  const auto listed = testing::test_home() / ".claude/projects/-work-app/cl.jsonl";
  EXPECT_TRUE(find_listed_session(listed.string()));
  // The path through the link and the real path behind it must both be accepted as the same
  // session.
  for (const auto& path : {listed, moved}) {
    EXPECT_EQ(read_external_session_transcript(path.string(), 8000), "moved store") << path;
  }
  EXPECT_EQ(read_external_session_transcript(
                (testing::test_home() / ".grok/active_sessions.json").string(), 8000),
            R"([{"session_id":"g"}])");
  EXPECT_FALSE(read_external_session_transcript(
      (testing::test_home() / "elsewhere/other.jsonl").string(), 8000));
}

TEST(SessionTranscript, EmptyFileIsEmptyTextMissingFileIsTheReadError) {
  const auto empty = write_home_file(".codex/sessions/t/empty.jsonl", "");
  // An empty file is a success with no text, which callers can tell apart from the error below.
  EXPECT_EQ(read_external_session_transcript(empty.string(), 100), "");
  const auto missing = read_external_session_transcript(
      (testing::test_home() / ".codex/sessions/t/gone.jsonl").string(), 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace zelk::external
