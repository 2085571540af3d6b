// Clipping by characters and the compaction digest.
#include "prompt/compaction.h"

#include <gtest/gtest.h>

#include "text/utf8.h"

namespace zelk::prompt {
namespace {

using conversation::Message;
using conversation::Role;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(TruncateKeepHeadTail, KeepsHeadAndTailAroundTheMarkerAtExactlyTheBudget) {
  // Digits make the cut points visible: head "0123...", tail "...789".
  std::string digits;
  for (int i = 0; i < 1000; ++i) digits += static_cast<char>('0' + i % 10);
  const auto clipped = truncate_keep_head_tail(digits, 65);
  EXPECT_EQ(clipped, digits.substr(0, 26) + "\n[\u2026 935 chars omitted \u2026]\n" +
                         digits.substr(1000 - 14));
  EXPECT_EQ(text::count_chars(clipped), 65u);

  const auto five_thousand = truncate_keep_head_tail(repeat("x", 5000), 1200);
  EXPECT_EQ(text::count_chars(five_thousand), 1200u);
  EXPECT_EQ(five_thousand.find("\n[\u2026 3800 chars omitted \u2026]\n"), 782u);
}

TEST(TruncateKeepHeadTail, ShortTextsAndSmallBudgetsComeBackWholeButTrimmed) {
  struct Case {
    std::string text;
    std::size_t budget;
    std::string expected;
  };
  const Case cases[] = {
      {"  exactly ten  ", 10, "exactly ten"},  // 11 characters: over budget but budget <= 64
      {repeat("a", 100), 64, repeat("a", 100)},
      {"\n\t " + repeat("b", 70) + "  \n", 70, repeat("b", 70)},  // exactly the budget
      {" \u3000\n ", 100, ""},                                    // white space only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_keep_head_tail(c.text, c.budget), c.expected) << c.text;
  }
}

TEST(TruncateKeepHeadTail, CountsCharactersAndNeverCutsInsideOne) {
  // Three- and four-byte characters on both sides of every cut.
  const std::string text = repeat("\u00e9\u4e2d\U0001F600", 400);  // 1200 characters
  const auto clipped = truncate_keep_head_tail(text, 300);
  EXPECT_TRUE(text::is_valid_utf8(clipped));
  EXPECT_EQ(text::count_chars(clipped), 300u);
  const auto marker = clipped.find("\n[\u2026 900 chars omitted \u2026]\n");
  ASSERT_NE(marker, std::string::npos);
  // Room 275: head 183 characters, tail 92.
  EXPECT_EQ(text::count_chars(std::string_view(clipped).substr(0, marker)), 183u);
  EXPECT_TRUE(text.starts_with(clipped.substr(0, marker)));
  EXPECT_TRUE(text.ends_with(clipped.substr(clipped.rfind('\n') + 1)));
}

Message message(Role role, std::string content, std::optional<std::string> tool = std::nullopt) {
  Message m;
  m.role = role;
  m.content = std::move(content);
  m.tool_name = std::move(tool);
  return m;
}

TEST(SummarizeForCompaction, WritesGoalsOutcomesAndToolsByUse) {
  std::vector<Message> removed = {
      message(Role::System, "[compacted 9 earlier messages]\n\nUser goals:\n- old"),
      message(Role::User, "  fix the build  "),
      message(Role::Assistant, "done", "beta"),
      message(Role::Tool, "tool output is never quoted", "gamma"),
      message(Role::User, "   "),  // nothing left after trimming: no item
  };
  for (const char* name :
       {"alpha", "alpha", "alpha", "beta", "beta", "gamma", "gamma", "gamma", "gamma"}) {
    removed.push_back(message(Role::Tool, "", name));
  }
  EXPECT_EQ(summarize_for_compaction(removed),
            "User goals:\n- fix the build\n\nAssistant outcomes:\n- done\n\n"
            "Tools used: gamma (5), alpha (3), beta (3)");
}

TEST(SummarizeForCompaction, ListsEightToolsAndClipsLongMessages) {
  std::vector<Message> removed;
  for (const char* name : {"i", "h", "g", "f", "e", "d", "c", "b", "a"}) {
    removed.push_back(message(Role::Tool, "", name));
  }
  EXPECT_EQ(summarize_for_compaction(removed),
            "Tools used: a (1), b (1), c (1), d (1), e (1), f (1), g (1), h (1)");

  const auto long_goal = summarize_for_compaction({message(Role::User, repeat("u", 5000))});
  EXPECT_EQ(text::count_chars(long_goal), std::string("User goals:\n- ").size() + 1200);
  const auto long_answer = summarize_for_compaction({message(Role::Assistant, repeat("a", 5000))});
  EXPECT_EQ(text::count_chars(long_answer), std::string("Assistant outcomes:\n- ").size() + 2000);

  EXPECT_EQ(summarize_for_compaction({message(Role::System, "only a system note")}), "");
}

}  // namespace
}  // namespace zelk::prompt
