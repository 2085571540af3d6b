// Lines out of bytes that arrive in pieces, and the search for their ends kept to one pass.
#include "text/line_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::text {
namespace {

std::vector<std::string> drain(LineBuffer& buffer) {
  std::vector<std::string> out;
  while (auto line = buffer.next_line()) out.push_back(*line);
  return out;
}

TEST(LineBuffer, HandsOutWholeLinesWhateverThePiecesAndKeepsTheRest) {
  LineBuffer buffer;
  EXPECT_FALSE(buffer.next_line());
  EXPECT_TRUE(buffer.empty());
  buffer.append("one\ntw");
  EXPECT_EQ(drain(buffer), std::vector<std::string>{"one"});
  buffer.append("o\r\n\nthr");
  buffer.append("ee\nfo");
  // A carriage return and an empty line are the reader's to judge.
  EXPECT_EQ(drain(buffer), (std::vector<std::string>{"two\r", "", "three"}));
  EXPECT_FALSE(buffer.empty());
  buffer.append("ur");
  EXPECT_FALSE(buffer.next_line());
  EXPECT_EQ(buffer.take_rest(), "four");
  EXPECT_TRUE(buffer.empty());
  buffer.append("five\n");
  EXPECT_EQ(drain(buffer), std::vector<std::string>{"five"});
}

TEST(LineBuffer, EveryByteIsSearchedOnce) {
  // One long line in small pieces.
  LineBuffer long_line;
  const std::string piece(1000, 'x');
  for (int i = 0; i < 2000; ++i) {
    long_line.append(piece);
    EXPECT_FALSE(long_line.next_line());
  }
  long_line.append("\n");
  ASSERT_TRUE(long_line.next_line());
  EXPECT_EQ(long_line.searched(), 2000u * 1000u + 1u);

  // Many short lines, each piece holding the end of one and the start of the next.
  LineBuffer short_lines;
  std::size_t total = 0;
  std::size_t count = 0;
  for (int i = 0; i < 2000; ++i) {
    short_lines.append("ab\ncd");
    total += 5;
    count += drain(short_lines).size();
  }
  EXPECT_EQ(count, 2000u);
  EXPECT_EQ(short_lines.searched(), total);
  EXPECT_EQ(short_lines.take_rest(), "cd");
}

}  // namespace
}  // namespace zelk::text
