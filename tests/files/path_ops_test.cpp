/*
 * Runs each path operation against real files in a temporary folder and checks both the result and
 * what is left on disk. Refusals are compared by their whole message, path included, so a change
 * of wording breaks these tests. Most cases first lay out files, then call the operation, then
 * read the files back to show that a refused call changed nothing.
 */
#include "files/path_ops.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "files/file_fixture.h"
#include "support/temp_folder.h"

namespace zelk::files {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file_bytes;
using testing::write_bytes;
using zelk::testing::TempFolder;

class PathOps : public ::testing::Test {
 protected:
  // Gives a string because the same value is passed to an operation and then expected, unchanged,
  // at the end of its error message.
  std::string at(const std::string& relative) const { return (tmp_.path() / relative).string(); }
  TempFolder tmp_;
};

TEST_F(PathOps, CreateFileMakesParentsAndRefusesWhatExists) {
  ASSERT_TRUE(create_file(at("new/deep/a.txt")));
  EXPECT_EQ(read_file_bytes(at("new/deep/a.txt")), "");
  write_bytes(at("full.txt"), "content");
  EXPECT_EQ(create_file(at("full.txt")).error(), "path already exists: " + at("full.txt"));
  // The folder exists only because the first create_file made it as a parent; a folder blocks
  // creation just as a file does.
  EXPECT_EQ(create_file(at("new")).error(), "path already exists: " + at("new"));
  // A refusal that came after opening the file for writing would have emptied it.
  EXPECT_EQ(read_file_bytes(at("full.txt")), "content");
}

TEST_F(PathOps, MakeDirIsIdempotentAndRefusesAFile) {
  ASSERT_TRUE(make_dir(at("a/b/c")));
  ASSERT_TRUE(make_dir(at("a/b/c")));
  EXPECT_TRUE(fs::is_directory(at("a/b/c")));
  write_bytes(at("f"), "x");
  EXPECT_EQ(make_dir(at("f")).error(), "path exists and is not a directory: " + at("f"));
}

TEST_F(PathOps, DeleteRemovesTreesAndLinksButNotWhatLinksLeadTo) {
  write_bytes(at("tree/sub/x"), "x");
  write_bytes(at("target/keep.txt"), "keep");
  fs::create_directory_symlink(at("target"), at("link"));
  ASSERT_TRUE(delete_path(at("link")));
  // symlink_status looks at the link itself. A plain exists would follow it, and would also be
  // false if the target had gone and the link were left.
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("link"))));
  EXPECT_EQ(read_file_bytes(at("target/keep.txt")), "keep");
  ASSERT_TRUE(delete_path(at("tree")));
  ASSERT_TRUE(delete_path(at("target/keep.txt")));
  // Deleting keep.txt leaves its now empty parent behind, so "target" is the one name left.
  EXPECT_EQ(names_in(tmp_.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(delete_path(at("missing")).error(), "path does not exist: " + at("missing"));
}

TEST_F(PathOps, RenameRefusesAnExistingDestinationBeforeMovingAnything) {
  write_bytes(at("a.txt"), "a");
  write_bytes(at("b.txt"), "b");
  EXPECT_EQ(rename_path(at("a.txt"), at("b.txt")).error(),
            "destination already exists: " + at("b.txt"));
  // Both sides are read back, since a plain filesystem rename would have silently replaced b.txt.
  EXPECT_EQ(read_file_bytes(at("a.txt")), "a");
  EXPECT_EQ(read_file_bytes(at("b.txt")), "b");
  EXPECT_EQ(rename_path(at("none"), at("c")).error(), "source does not exist: " + at("none"));
  ASSERT_TRUE(rename_path(at("a.txt"), at("moved/into/a.txt")));
  EXPECT_EQ(read_file_bytes(at("moved/into/a.txt")), "a");
  EXPECT_FALSE(fs::exists(at("a.txt")));
}

TEST_F(PathOps, CopyOfFilesAndTrees) {
  write_bytes(at("src/a.txt"), "a");
  write_bytes(at("src/sub/b.txt"), "b");
  ASSERT_TRUE(copy_path(at("src/a.txt"), at("fresh/folder/a.txt")));
  EXPECT_EQ(read_file_bytes(at("fresh/folder/a.txt")), "a");
  ASSERT_TRUE(copy_path(at("src"), at("dst")));
  EXPECT_EQ(read_file_bytes(at("dst/sub/b.txt")), "b");

  // src/inner does not exist, so the refusal comes from the containment rule and not from the
  // check for an existing destination.
  EXPECT_EQ(copy_path(at("src"), at("src/inner")).error(), "cannot copy a folder into itself");
  // The "." must not hide that the destination lies under src.
  EXPECT_EQ(copy_path(at("src"), at("src/./a/b")).error(), "cannot copy a folder into itself");
  // Copying a folder onto itself is reported as an existing destination, not as a copy into
  // itself.
  EXPECT_EQ(copy_path(at("src"), at("src")).error(), "destination already exists: " + at("src"));
  EXPECT_EQ(copy_path(at("none"), at("x")).error(), "source does not exist: " + at("none"));
  // A sibling whose name merely starts with the source's is not inside it.
  ASSERT_TRUE(copy_path(at("src"), at("src2/copy")));
}

// As cp -a: every link in the tree is made again as the same link, so nothing it leads to
// (a folder outside, a secret file, the tree itself) is copied in as content.
TEST_F(PathOps, CopyOfATreeKeepsItsLinksAsLinks) {
  write_bytes(at("src/a/file.txt"), "f");
  fs::create_directory_symlink("..", at("src/a/up"));             // back to src
  fs::create_directory_symlink(at("src"), at("src/a/absolute"));  // the same, absolute
  // dst does not exist yet, so this link dangles until the copy begins; following it then would
  // make the copy feed on itself.
  fs::create_directory_symlink(at("dst"), at("src/into_copy"));   // into the copy being made
  write_bytes(at("elsewhere/e.txt"), "e");
  write_bytes(at("secret.txt"), "secret");
  fs::create_directory_symlink(at("elsewhere"), at("src/outside"));
  fs::create_symlink(at("secret.txt"), at("src/a/secret"));
  fs::create_symlink(at("gone"), at("src/dangling"));

  ASSERT_TRUE(copy_path(at("src"), at("dst")));
  EXPECT_EQ(read_file_bytes(at("dst/a/file.txt")), "f");
  const std::pair<const char*, fs::path> links[] = {
      {"dst/a/up", ".."},
      {"dst/a/absolute", at("src")},
      {"dst/into_copy", at("dst")},
      {"dst/outside", at("elsewhere")},
      {"dst/a/secret", at("secret.txt")},
      {"dst/dangling", at("gone")},
  };
  for (const auto& [copy, target] : links) {
    ASSERT_TRUE(fs::is_symlink(at(copy))) << copy;
    // Compares the stored link text, not where it leads: dst/a/absolute still names src, while the
    // relative ".." now leads to dst.
    EXPECT_EQ(fs::read_symlink(at(copy)), target) << copy;
  }
  // Writing through the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(at("gone")));
}

TEST_F(PathOps, CopyFileNeedsARegularSource) {
  fs::create_directory(at("dir"));
  EXPECT_EQ(copy_file(at("dir"), at("x")).error(), "source is not a file: " + at("dir"));
}

TEST_F(PathOps, ExistsFollowsLinks) {
  write_bytes(at("f"), "");
  fs::create_symlink(at("gone"), at("dangling"));
  EXPECT_TRUE(path_exists(at("f")));
  EXPECT_FALSE(path_exists(at("dangling")));
  EXPECT_FALSE(path_exists(at("none")));
}

TEST_F(PathOps, WhichSearchesEachFolderForTheNameAndTheNameWithExe) {
  write_bytes(at("bin1/tool"), "");
  write_bytes(at("bin2/other.exe"), "");
  fs::create_directory(at("bin1/folder"));
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (at("missing") + ":" + at("bin1") + ":" + at("bin2")).c_str(), 1);
  // The first PATH entry does not exist and must not end the search.
  EXPECT_TRUE(which_executable("tool"));
  EXPECT_TRUE(which_executable("other"));
  EXPECT_TRUE(which_executable("other.exe"));
  // bin1/folder matches by name, but a directory is no executable.
  EXPECT_FALSE(which_executable("folder"));
  EXPECT_FALSE(which_executable("nothing"));
  ::unsetenv("PATH");
  EXPECT_FALSE(which_executable("tool"));
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace zelk::files
