#include "files/text_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "files/file_fixture.h"
#include "support/bytes_read.h"
#include "support/temp_folder.h"

namespace zelk::files {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file_bytes;
using testing::write_bytes;
using zelk::testing::TempFolder;

TEST(ReadFile, DecodesAtMostEightMebibytesOfALargerFile) {
  TempFolder tmp;
  const fs::path big = tmp.path() / "big.txt";
  write_bytes(big, std::string(9u << 20, 'a'));
  auto file = read_file_detailed(big.string());
  ASSERT_TRUE(file) << file.error();
  EXPECT_TRUE(file->truncated);
  EXPECT_EQ(file->byte_len, 9u << 20);
  EXPECT_EQ(file->content.size(), kDecodeLimit);
  EXPECT_EQ(read_file_text(big.string())->size(), kDecodeLimit);
}

TEST(ReadFile, AHugeFileIsReadOnlyUpToTheDecodeLimitAndKeepsItsLength) {
  TempFolder tmp;
  const fs::path huge = tmp.path() / "huge.txt";
  write_bytes(huge, "text");
  fs::resize_file(huge, std::uintmax_t{1} << 30);  // sparse: costs no disk
  const auto before = zelk::testing::bytes_read_so_far();
  auto file = read_file_detailed(huge.string());
  const auto read = zelk::testing::bytes_read_so_far() - before;
  ASSERT_TRUE(file) << file.error();
  EXPECT_TRUE(file->truncated);
  EXPECT_EQ(file->byte_len, std::uint64_t{1} << 30);
  EXPECT_LT(read, kDecodeLimit + 4096);  // and the few bytes of the count itself

  // A file of exactly the limit is whole; /proc files report no size but are read.
  write_bytes(huge, std::string(kDecodeLimit, 'a'));
  auto exact = read_file_detailed(huge.string());
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->truncated);
  EXPECT_EQ(exact->byte_len, kDecodeLimit);
  auto proc = read_file_detailed("/proc/self/status");
  ASSERT_TRUE(proc);
  EXPECT_GT(proc->byte_len, 0u);
  EXPECT_EQ(proc->byte_len, proc->content.size());
}

TEST(ReadFile, ErrorsNameThePath) {
  TempFolder tmp;
  const std::string missing = (tmp.path() / "missing").string();
  EXPECT_EQ(read_file_detailed(missing).error(),
            "failed to read file '" + missing + "': No such file or directory (os error 2)");
  const std::string binary = (tmp.path() / "b.bin").string();
  write_bytes(binary, std::string("\x7f"
                                  "ELF\0\0\0\0",
                                  8));
  EXPECT_EQ(read_file_text(binary).error(),
            "file '" + binary + "' appears binary (encoding=binary)");
}

// A FIFO in the tree with nobody writing to it answers at once instead of holding the
// request until a writer comes.
TEST(ReadFile, AFifoWithoutAWriterAnswersAtOnce) {
  TempFolder tmp;
  const fs::path fifo = tmp.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto file = read_file_detailed(fifo.string());
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->content, "");
  EXPECT_FALSE(file->truncated);
}

TEST(WriteFileAtomic, KeepsTheLineEndingsOfTheFileItReplaces) {
  TempFolder tmp;
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string saved;
    std::string after;
  };
  const Case cases[] = {
      {"crlf.txt", "one\r\ntwo\r\n", "one\ntwo\nthree\n", "one\r\ntwo\r\nthree\r\n"},
      {"lf.txt", "one\ntwo\n", "one\r\ntwo\r\n", "one\ntwo\n"},
      {"new/deeper/fresh.txt", std::nullopt, "a\r\nb\n", "a\r\nb\n"},
      {"latin1.txt", "caf\xE9\r\n", "a\nb\n", "a\nb\n"},  // not UTF-8: written as given
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = tmp.path() / c.name;
    if (c.before) write_bytes(target, *c.before);
    ASSERT_TRUE(write_file_atomic(target.string(), c.saved));
    EXPECT_EQ(read_file_bytes(target), c.after);
  }
}

// A save reads the file it replaces for its line endings: a FIFO with no writer or a link to
// an endless device is no text to follow, and must neither hold nor exhaust the request.
TEST(WriteFileAtomic, ReplacesAFifoOrALinkToADeviceWithoutReadingIt) {
  TempFolder tmp;
  const fs::path fifo = tmp.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path endless = tmp.path() / "zero";
  fs::create_symlink("/dev/zero", endless);
  for (const fs::path& target : {fifo, endless}) {
    SCOPED_TRACE(target.filename().string());
    ASSERT_TRUE(write_file_atomic(target.string(), "a\r\nb\n"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(read_file_bytes(target), "a\r\nb\n");
  }
}

TEST(WriteFileAtomic, AnExistingFileKeepsItsPermissionBits) {
  TempFolder tmp;
  const fs::path script = tmp.path() / "run.sh";
  write_bytes(script, "#!/bin/sh\n");
  fs::permissions(script, fs::perms(0750));
  ASSERT_TRUE(write_file_atomic(script.string(), "#!/bin/sh\necho hi\n"));
  struct stat st {};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST(WriteFileAtomic, AFailedRenameLeavesTheTargetWholeAndNoTemporaryFile) {
  TempFolder tmp;
  const fs::path target = tmp.path() / "notes.txt";
  write_bytes(target / "inside.txt", "keep me");
  auto saved = write_file_atomic(target.string(), "new text");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "failed to finalize file '" + target.string() + "': Is a directory (os error 21)");
  EXPECT_EQ(read_file_bytes(target / "inside.txt"), "keep me");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"notes.txt"});
}

TEST(WriteFileAtomic, ParentAndTemporaryFailuresNameTheirPaths) {
  TempFolder tmp;
  write_bytes(tmp.path() / "plain", "x");
  const std::string under_file = (tmp.path() / "plain" / "sub" / "a.txt").string();
  EXPECT_EQ(write_file_atomic(under_file, "x").error(),
            "failed to create parent directories for '" + under_file +
                "': Not a directory (os error 20)");

  // A name the system takes whose temporary sibling would be too long for it: the sibling's
  // name is shortened.
  const fs::path long_name = tmp.path() / "long" / std::string(250, 'n');
  write_bytes(long_name, "old");
  ASSERT_TRUE(write_file_atomic(long_name.string(), "new"));
  EXPECT_EQ(read_file_bytes(long_name), "new");
  EXPECT_EQ(names_in(tmp.path() / "long"), std::vector<std::string>{std::string(250, 'n')});

  // No temporary sibling can be made in a folder that takes no new names.
  if (::geteuid() == 0) return;  // root writes anywhere
  const fs::path locked = tmp.path() / "locked";
  write_bytes(locked / "a.txt", "old");
  fs::permissions(locked, fs::perms(0500));
  auto saved = write_file_atomic((locked / "a.txt").string(), "new");
  fs::permissions(locked, fs::perms(0700));
  ASSERT_FALSE(saved);
  const std::string temp_prefix = (locked / ".a.txt.zelk-tmp.").string();
  EXPECT_TRUE(saved.error().starts_with("failed to write temp file '" + temp_prefix))
      << saved.error();
  EXPECT_TRUE(saved.error().ends_with("': Permission denied (os error 13)")) << saved.error();
  EXPECT_EQ(read_file_bytes(locked / "a.txt"), "old");
}

}  // namespace
}  // namespace zelk::files
