/*
 * Checks the diff made for a file that git does not track yet, where each line of the file is an
 * added line. Most checks go through diff_of, which opens the root, resolves the name inside it
 * and asks for the diff in one go. The link test takes these steps apart, so that the folder can
 * change between resolving a name and reading it.
 */
#include "git/untracked_diff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/checked_root.h"
#include "support/temp_folder.h"

namespace zelk::git {
namespace {

namespace fs = std::filesystem;

class UntrackedDiffTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(work_ / "sub"); }
  // Binary mode keeps line feeds and the NUL byte as given. The stream is a temporary, so the file
  // is closed before the call returns and a following read sees all of it.
  void put(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  std::string diff_of(const std::string& path) {
    const auto root = zelk::testing::checked_root(work_);
    return untracked_file_diff(root, services::literal_path_in(work_, path).value(), 1 << 20);
  }

  // work_ is derived from temp_, so temp_ has to be declared first.
  zelk::testing::TempFolder temp_;
  fs::path work_ = temp_.path() / "work";
};

TEST_F(UntrackedDiffTest, ANewFileIsAllAddedLinesInGitsForm) {
  put(work_ / "sub" / "new.txt", "one\ntwo");
  EXPECT_EQ(diff_of("sub/new.txt"),
            "diff --git a/sub/new.txt b/sub/new.txt\nnew file mode 100644\n--- /dev/null\n"
            "+++ b/sub/new.txt\n@@ -0,0 +1,2 @@\n+one\n+two\n\\ No newline at end of file\n");
  put(work_ / "one.txt", "only\n");
  EXPECT_EQ(diff_of("one.txt"),
            "diff --git a/one.txt b/one.txt\nnew file mode 100644\n--- /dev/null\n"
            "+++ b/one.txt\n@@ -0,0 +1 @@\n+only\n");
  // The length is given because a plain literal would end at the NUL, the byte that makes the file
  // binary.
  put(work_ / "blob.bin", std::string("a\0b", 3));
  EXPECT_EQ(diff_of("blob.bin"),
            "diff --git a/blob.bin b/blob.bin\nnew file mode 100644\n"
            "Binary files /dev/null and b/blob.bin differ\n");
}

// The state after a name was swapped for a link between the path check and the read: the read
// goes through the folders it opened, never through the link, and shows nothing from outside.
TEST_F(UntrackedDiffTest, ALinkSwappedInAfterTheCheckShowsNothingFromOutside) {
  zelk::testing::TempFolder outside;
  put(outside.path() / "secret.txt", "secret\n");
  put(work_ / "sub" / "secret.txt", "inside\n");
  // The root and both paths must be taken before the swap below; resolving them afterwards would
  // test the path check and not the read.
  const auto root = zelk::testing::checked_root(work_);
  const auto file = services::literal_path_in(work_, "sub/secret.txt").value();
  const auto leaf = services::literal_path_in(work_, "leaf.txt").value();
  fs::remove_all(work_ / "sub");
  fs::create_directory_symlink(outside.path(), work_ / "sub");
  fs::create_symlink(outside.path() / "secret.txt", work_ / "leaf.txt");
  EXPECT_EQ(untracked_file_diff(root, file, 1 << 20), "");
  EXPECT_EQ(untracked_file_diff(root, leaf, 1 << 20), "");
}

}  // namespace
}  // namespace zelk::git
