// Lines from either end of a regular file: the same lines as a whole read would give, the byte
// budget that bounds each read, and files far larger than the budget.
#include "platform/file_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>

#include "support/temp_folder.h"
#include "text/lines.h"

namespace zelk::platform {
namespace {

namespace fs = std::filesystem;

// With this budget no file can be cut, so a test using it sees the line splitting alone.
constexpr std::size_t kNoBudget = std::numeric_limits<std::size_t>::max();

fs::path write_file(const fs::path& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before a test opens the path.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

// Every line BackwardLines gives, turned back into file order.
std::vector<std::string> backward_all(const fs::path& path, std::size_t budget, bool* cut) {
  auto file = OpenRegularFile::open(path);
  EXPECT_TRUE(file) << path;
  BackwardLines lines(*file, budget);
  std::vector<std::string> out;
  while (true) {
    auto line = lines.previous();
    EXPECT_TRUE(line) << line.error().message;
    // There are two ways out: a failed read, already reported by the line above, and an empty
    // optional, which means that there are no more lines.
    if (!line || !*line) break;
    out.push_back(std::move(**line));
  }
  EXPECT_FALSE(lines.previous().value());  // stays at the end once there
  // Asked only after the last line was read, since the budget may run out at any step on the way.
  // A null pointer means that the caller does not need the answer.
  if (cut) *cut = lines.cut();
  std::ranges::reverse(out);
  return out;
}

TEST(BackwardLines, GiveTheLinesAWholeReadSplitsInto) {
  const std::string long_line(200 * 1024, 'x');
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "line " + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
  const std::string texts[] = {
      "",
      "\n",
      "\n\n",
      "a",
      "a\n",
      "a\n\n",
      "\r\n",
      "a\r\nb\r",
      "a\rb\n",
      "x\n\ny\r\n",
      "\r",
      long_line,
      long_line + "\n" + long_line + "\r\nend",
      "start\n" + long_line + "\n",
      many,
  };
  zelk::testing::TempFolder tmp;
  int n = 0;
  for (const auto& text : texts) {
    SCOPED_TRACE(n);
    const auto path = write_file(tmp.path() / ("f" + std::to_string(n++)), text);
    // split_lines on the whole text is the reference, so both ways of reading must agree on empty
    // lines, lone carriage returns and a last line without an end.
    const auto expected = text::split_lines(text);
    // Starts as true, so the false expected below must come from the reader.
    bool cut = true;
    const auto lines = backward_all(path, kNoBudget, &cut);
    EXPECT_FALSE(cut);
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
  }
}

TEST(BackwardLines, StopAtALineWhoseStartLiesBeyondTheBudget) {
  zelk::testing::TempFolder tmp;
  // The lines take 6, 301, 6 and 7 bytes with their endings, 320 in all. The budgets below count
  // back from the end of the file.
  const auto path =
      write_file(tmp.path() / "f", "first\n" + std::string(300, 'z') + "\nlast\r\nnewest\n");
  struct Case {
    std::size_t budget;
    std::vector<std::string> lines;
    bool cut;
  };
  const Case cases[] = {
      {0, {}, true},
      {7, {}, true},  // "newest" needs the line feed before it too
      {8, {"newest"}, true},
      {13, {"newest"}, true},
      {14, {"last", "newest"}, true},
      {314, {"last", "newest"}, true},
      {315, {std::string(300, 'z'), "last", "newest"}, true},
      {319, {std::string(300, 'z'), "last", "newest"}, true},
      {320, {"first", std::string(300, 'z'), "last", "newest"}, false},
  };
  for (const auto& c : cases) {
    bool cut = false;
    EXPECT_EQ(backward_all(path, c.budget, &cut), c.lines) << c.budget;
    EXPECT_EQ(cut, c.cut) << c.budget;
  }
}

TEST(ReadHeadLines, WholeLinesWithinTheCountAndTheBudget) {
  zelk::testing::TempFolder tmp;
  // 13 bytes with no line feed at the end, against 8 bytes in the next file, which has one. The
  // budgets below lie at and just under these sizes.
  const auto three = write_file(tmp.path() / "three", "one\ntwo\nthree");
  const auto ended = write_file(tmp.path() / "ended", "one\ntwo\n");
  struct Case {
    fs::path path;
    std::size_t lines;
    std::size_t budget;
    std::string text;
  };
  // A line without its line feed counts only if the budget reaches the end of the file. Budget 7
  // stops right after "two", before its line feed, so just "one\n" is given, and budget 3 gives
  // nothing.
  const Case cases[] = {
      {three, 0, 100, ""},
      {three, 1, 100, "one\n"},
      {three, 2, 100, "one\ntwo\n"},
      {three, 3, 100, "one\ntwo\nthree"},  // the file ends there, so the last line counts
      {three, 9, 100, "one\ntwo\nthree"},
      {three, 9, 13, "one\ntwo\nthree"},  // the budget ends with the file
      {three, 9, 12, "one\ntwo\n"},       // "three" might go on: left out
      {three, 9, 7, "one\n"},
      {three, 9, 3, ""},
      {ended, 9, 8, "one\ntwo\n"},
      {ended, 2, 8, "one\ntwo\n"},
  };
  for (const auto& c : cases) {
    auto file = OpenRegularFile::open(c.path);
    ASSERT_TRUE(file);
    auto head = read_head_lines(*file, c.lines, c.budget);
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(*head, c.text) << c.path.filename() << " " << c.lines << " " << c.budget;
  }
  const std::string long_line(150 * 1024, 'y');
  const auto blocks = write_file(tmp.path() / "blocks", long_line + "\n" + long_line + "\nz");
  auto file = OpenRegularFile::open(blocks);
  EXPECT_EQ(read_head_lines(*file, 2, kNoBudget).value(), long_line + "\n" + long_line + "\n");
  // 204800 bytes hold the first line with its line feed, 153601 bytes, but end inside the second,
  // which is left out whole.
  EXPECT_EQ(read_head_lines(*file, 2, 200 * 1024).value(), long_line + "\n");
}

// A sparse file of 64 GiB: a read that went past its budget would never finish.
TEST(FileLines, AHugeFileCostsOnlyTheBudget) {
  zelk::testing::TempFolder tmp;
  const auto path = tmp.path() / "huge";
  {
    const std::string head = "head 1\nhead 2\n";
    // The leading line feed ends the long run of zero bytes before it, so "tail 1" is a line of
    // its own.
    const std::string tail = "\ntail 1\ntail 2\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // The type comes before the shift because 64 << 30 does not fit in an int. Writing at this
    // offset leaves a hole that reads as zeros and takes up almost no disk space.
    const off_t far = off_t{64} << 30;
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), far), static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  auto file = OpenRegularFile::open(path);
  ASSERT_TRUE(file);
  EXPECT_GT(file->size(), std::uint64_t{64} << 30);
  // Thirty lines are asked for, but the third is zeros with no line feed within the 1 MiB budget,
  // so only two come back.
  EXPECT_EQ(read_head_lines(*file, 30, 1 << 20).value(), "head 1\nhead 2\n");
  bool cut = false;
  EXPECT_EQ(backward_all(path, 1 << 20, &cut), (std::vector<std::string>{"tail 1", "tail 2"}));
  // Going backward, the line before "tail 1" is the run of zeros, whose start lies far beyond the
  // budget.
  EXPECT_TRUE(cut);
}

TEST(OpenRegularFile, ResolvedPathFollowsLinksAndRefusesWhatIsNoFile) {
  zelk::testing::TempFolder tmp;
  // The folder is made canonical first, so the comparison holds even if the temporary folder is
  // itself reached through a link.
  const auto real = fs::canonical(tmp.path()) / "real.txt";
  write_file(real, "x");
  fs::create_directories(tmp.path() / "links");
  fs::create_symlink(real, tmp.path() / "links" / "to-real");
  fs::create_directory_symlink(tmp.path(), tmp.path() / "links" / "up");
  // In the first path the last part is the link; in the second a folder on the way is. Both must
  // resolve to the same real file.
  for (const auto& name : {tmp.path() / "links" / "to-real", tmp.path() / "links/up/real.txt"}) {
    auto file = OpenRegularFile::open(name);
    ASSERT_TRUE(file) << name;
    EXPECT_EQ(file->resolved_path().value(), real) << name;
  }
  auto folder = OpenRegularFile::open(tmp.path());
  ASSERT_FALSE(folder);
  // The flag tells a path that is there but is no regular file from other failures to open.
  EXPECT_TRUE(folder.error().not_regular);
}

}  // namespace
}  // namespace zelk::platform
