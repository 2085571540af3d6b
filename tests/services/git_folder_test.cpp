#include "services/git_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_folder.h"

namespace zelk::services {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Git folders found by the three tests (the ".git" name, a ".git" file's pointer, the layout),
// each without the others' help, beside names that only resemble one.
TEST(GitFolders, EachWayOfBeingAGitFolderIsFound) {
  zelk::testing::TempFolder tmp;
  const fs::path ws = fs::canonical(tmp.path());
  // Pointers to folders not laid out as git folders (yet), inside the repository they serve.
  put(ws / "relative" / ".git", "gitdir: inner/meta\n");
  put(ws / "absolute" / ".git", "gitdir: " + (ws / "absolute" / "meta").string() + "  \r\n");
  fs::create_directories(ws / "absolute" / "deep");
  put(ws / "bare.git" / "HEAD", "ref: refs/heads/main\n");
  fs::create_directories(ws / "bare.git" / "objects");
  fs::create_directories(ws / "bare.git" / "refs");
  put(ws / "linked-admin" / "HEAD", "ref: refs/heads/x\n");
  put(ws / "linked-admin" / "commondir", "../..\n");
  put(ws / "not-a-pointer" / ".git", "nothing here\n");
  put(ws / "only-head" / "HEAD", "x\n");
  put(ws / ".GIT" / "config", "");

  const struct {
    fs::path path;
    fs::path folder;  // empty: outside every git folder
  } cases[] = {
      {ws / "relative" / "inner" / "meta" / "hooks" / "pre-commit", ws / "relative/inner/meta"},
      {ws / "absolute" / "meta" / "config", ws / "absolute" / "meta"},
      {ws / "bare.git" / "config", ws / "bare.git"},
      {ws / "linked-admin" / "HEAD", ws / "linked-admin"},
      {ws / "x" / ".git" / "new", ws / "x" / ".git"},
      {ws / ".git", ws / ".git"},
      {ws / "relative" / "src.c", {}},
      {ws / "relative" / "inner" / "other", {}},
      {ws / "absolute" / "deep" / "a", {}},
      {ws / "not-a-pointer" / "a", {}},
      {ws / "only-head" / "objects", {}},
      {ws / ".GIT" / "config", {}},
      {ws / ".gitignore", {}},
      {ws / "a.git" / "b", {}},
  };
  for (const auto& c : cases) {
    auto checked = outside_git_folders(c.path);
    if (c.folder.empty()) {
      ASSERT_TRUE(checked) << c.path << ": " << checked.error();
      EXPECT_EQ(*checked, c.path);
    } else {
      ASSERT_FALSE(checked) << c.path;
      EXPECT_EQ(checked.error(), "path denied (inside a git folder: " + c.folder.string() +
                                     "): " + c.path.string());
    }
  }
}

}  // namespace
}  // namespace zelk::services
