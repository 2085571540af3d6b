// The model's file tools never change a repository's git folder, however the path is spelled
// and whether the user approved the call or not: driven as the front end drives a call
// (prepared in Agent mode, then approved), in a real repository made by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/tool_turn_fixture.h"
#include "support/git_fixture.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

void plant_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// project/.git (git's own), nested/.git (a repository inside), sep/.git (a file naming the
// git folder "meta" beside it), a folder spelled .GIT, and links leading into .git.
class GitFolderWritesE2E : public ToolTurnE2E {
 protected:
  void SetUp() override {
    ToolTurnE2E::SetUp();
    root_ = fs::canonical(project_);
    git_in(root_, {"init", "-q", "."});
    git_in(root_, {"init", "-q", "nested"});
    git_in(root_, {"init", "-q", "--separate-git-dir=" + (root_ / "meta").string(), "sep"});
    fs::create_directories(root_ / "a");
    plant_file(root_ / ".GIT" / "config", "mine\n");
    fs::create_directory_symlink(root_ / ".git" / "hooks", root_ / "hooks_link");
    fs::create_symlink(root_ / ".git" / "config", root_ / "config_link");
    fs::create_symlink(root_ / ".git" / "hooks" / "post-commit", root_ / "dangling_hook");
  }

  // The call, prepared and then approved by the user: its output and success.
  Json approved_call(const std::string& tool, const Json& arguments) {
    const Json call = expect_ok(*host_, "agent_tool_prepare",
                                {{"tool_name", tool},
                                 {"arguments", arguments},
                                 {"workspace_root", project_.string()},
                                 {"mode", "agent"}});
    EXPECT_EQ(call["status"], "pending_approval") << call.dump();
    return expect_ok(*host_, "agent_tool_approve", {{"id", call["id"]}});
  }

  std::string refusal(const fs::path& folder, const fs::path& path) const {
    return "path denied (inside a git folder: " + folder.string() + "): " + path.string();
  }

  fs::path root_;
};

TEST_F(GitFolderWritesE2E, WritesIntoAGitFolderAreRefusedHoweverThePathIsSpelled) {
  const std::string config = read_file_bytes(root_ / ".git" / "config");
  const fs::path git = root_ / ".git";
  const struct {
    std::string path;
    fs::path folder;
    fs::path resolved;
  } cases[] = {
      {".git/config", git, git / "config"},
      {"./.git/config", git, git / "config"},
      {"a/../.git/hooks/pre-commit", git, git / "hooks" / "pre-commit"},
      {".git/info/attributes", git, git / "info" / "attributes"},
      {(git / "new-folder" / "x").string(), git, git / "new-folder" / "x"},
      {".git", git, git},
      {"nested/.git/config", root_ / "nested" / ".git", root_ / "nested" / ".git" / "config"},
      {"sep/.git", root_ / "sep" / ".git", root_ / "sep" / ".git"},
      {"meta/config", root_ / "meta", root_ / "meta" / "config"},
      {"a/.git", root_ / "a" / ".git", root_ / "a" / ".git"},  // a new pointer file
      {"hooks_link/pre-commit", git, git / "hooks" / "pre-commit"},
      {"config_link", git, git / "config"},
      {"dangling_hook", git, git / "hooks" / "post-commit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Json written = approved_call("zelk_write_file", {{"path", c.path}, {"content", "x"}});
    EXPECT_EQ(written["success"], false);
    EXPECT_EQ(written["output"], refusal(c.folder, c.resolved));
  }
  const Json edited = approved_call(
      "zelk_edit_file",
      {{"path", ".git/config"}, {"old_string", "[core]"}, {"new_string", "[core]\n\tx = y"}});
  EXPECT_EQ(edited["success"], false);
  EXPECT_EQ(edited["output"], refusal(git, git / "config"));

  EXPECT_EQ(read_file_bytes(git / "config"), config);
  EXPECT_FALSE(fs::exists(git / "hooks" / "pre-commit"));
  EXPECT_FALSE(fs::exists(git / "hooks" / "post-commit"));
  EXPECT_FALSE(fs::exists(git / "new-folder"));
  EXPECT_FALSE(fs::exists(root_ / "a" / ".git"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "sep" / ".git"));
}

TEST_F(GitFolderWritesE2E, ADiffThatTouchesAGitFolderIsRefusedWhole) {
  const std::string hook =
      "diff --git a/{p} b/{p}\nnew file mode 100755\n--- /dev/null\n+++ b/{p}\n@@ -0,0 +1 @@\n"
      "+echo ran\n";
  auto diff_for = [&](const std::string& path) {
    std::string text = hook;
    for (auto at = text.find("{p}"); at != std::string::npos; at = text.find("{p}")) {
      text.replace(at, 3, path);
    }
    return text;
  };
  const struct {
    std::string diff;
    std::string output;
  } cases[] = {
      {diff_for(".git/hooks/pre-commit"),
       refusal(root_ / ".git", root_ / ".git" / "hooks" / "pre-commit")},
      {diff_for("meta/hooks/pre-commit"),
       refusal(root_ / "meta", root_ / "meta" / "hooks" / "pre-commit")},
      // A good file first does not let the second through.
      {diff_for("fine.txt") + diff_for("hooks_link/pre-commit"),
       refusal(root_ / ".git", root_ / ".git" / "hooks" / "pre-commit")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.diff);
    const Json applied = approved_call("zelk_apply_diff", {{"diff", c.diff}});
    EXPECT_EQ(applied["success"], false);
    EXPECT_EQ(applied["output"], c.output);
  }
  EXPECT_FALSE(fs::exists(root_ / ".git" / "hooks" / "pre-commit"));
  EXPECT_FALSE(fs::exists(root_ / "meta" / "hooks" / "pre-commit"));
  EXPECT_FALSE(fs::exists(root_ / "fine.txt"));
}

// Names that only look like a git folder are ordinary files.
TEST_F(GitFolderWritesE2E, NamesThatOnlyResembleAGitFolderAreWritten) {
  for (const std::string path : {".GIT/config", ".gitignore", "a/x.git", "a/.git-notes/n"}) {
    SCOPED_TRACE(path);
    const Json written = approved_call("zelk_write_file", {{"path", path}, {"content", "ok"}});
    EXPECT_EQ(written["success"], true) << written["output"];
    EXPECT_EQ(read_file_bytes(root_ / path), "ok");
  }
  const Json applied =
      approved_call("zelk_apply_diff", {{"diff",
                                         "diff --git a/fine.txt b/fine.txt\nnew file mode 100644\n"
                                         "--- /dev/null\n+++ b/fine.txt\n@@ -0,0 +1 @@\n+ok\n"}});
  EXPECT_EQ(applied["success"], true) << applied["output"];
  EXPECT_EQ(read_file_bytes(root_ / "fine.txt"), "ok\n");
}

}  // namespace
}  // namespace zelk::testing
