// Reading the head of a regular file: the limit, the end of file, and refusals that must
// never block.
#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace zelk::platform {
namespace {

TEST(ReadRegularFileHead, StopsAtTheLimitAndTellsWhetherTheFileGoesOn) {
  zelk::testing::TempFolder tmp;
  const auto file = tmp.path() / "ten.txt";
  std::ofstream(file, std::ios::binary) << "0123456789";
  struct Case {
    std::size_t limit;
    std::string bytes;
    bool complete;
  };
  const Case cases[] = {
      {4, "0123", false}, {10, "0123456789", true}, {11, "0123456789", true}, {0, "", false}};
  for (const auto& c : cases) {
    auto head = read_regular_file_head(file, c.limit);
    ASSERT_TRUE(head.has_value()) << c.limit;
    EXPECT_EQ(head->bytes, c.bytes) << c.limit;
    EXPECT_EQ(head->complete, c.complete) << c.limit;
  }
  const auto empty = tmp.path() / "empty";
  std::ofstream(empty).flush();
  EXPECT_TRUE(read_regular_file_head(empty, 0)->complete);
}

TEST(ReadRegularFileHead, RefusesFoldersFifosAndMissingFiles) {
  zelk::testing::TempFolder tmp;
  const auto fifo = tmp.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO without a writer: opening it normally would wait for ever.
  for (const auto& path : {fifo, tmp.path()}) {
    auto refused = read_regular_file_head(path, 100);
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_TRUE(refused.error().not_regular) << path;
    EXPECT_EQ(refused.error().message, "not a regular file");
  }
  auto missing = read_regular_file_head(tmp.path() / "missing", 100);
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().not_regular);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

// What a repository can carry under a file's name: only a regular file within the cap is
// read, everything else is passed over at once, with a warning unless it is simply missing.
TEST(ReadCarriedFile, ReadsRegularFilesWithinTheCapAndSkipsTheRestWithAWarning) {
  zelk::testing::TempFolder tmp;
  const auto dir = tmp.path();
  std::ofstream(dir / "pack.json", std::ios::binary) << "{\"id\":\"p\"}";
  std::ofstream(dir / "big.json", std::ios::binary) << std::string(65, 'x');
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
  std::filesystem::create_symlink(dir / "pack.json", dir / "link.json");

  zelk::testing::LogCapture log;
  EXPECT_EQ(read_carried_file(dir / "pack.json", 64), "{\"id\":\"p\"}");
  EXPECT_EQ(read_carried_file(dir / "link.json", 64), "{\"id\":\"p\"}");
  struct Skipped {
    const char* name;
    const char* why;
  };
  const Skipped skipped[] = {{"big.json", "larger than 64 bytes"},
                             {"fifo.json", "not a regular file"},
                             {"zero.json", "not a regular file"},
                             {"", "not a regular file"}};
  for (const auto& c : skipped) {
    EXPECT_EQ(read_carried_file(dir / c.name, 64), std::nullopt) << c.name;
    EXPECT_NE(log.text().find("skipped " + (dir / c.name).string() + " (" + c.why + ")"),
              std::string::npos)
        << c.name << "\n"
        << log.text();
  }
  const std::string before = log.text();
  EXPECT_EQ(read_carried_file(dir / "missing.json", 64), std::nullopt);
  EXPECT_EQ(log.text(), before) << "a missing file is no fault";
}

}  // namespace
}  // namespace zelk::platform
