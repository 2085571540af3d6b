// @mentions: the parse as a table, then what each kind attaches.
#include "prompt/mentions.h"

#include <gtest/gtest.h>

#include "prompt/checked_roots.h"
#include <sys/stat.h>

#include <fstream>

#include "prompt/mention_blocks.h"
#include "prompt/scoped_env.h"
#include "support/git_fixture.h"
#include "support/temp_folder.h"

namespace zelk::prompt {
namespace {

namespace fs = std::filesystem;
using Kind = Mention::Kind;

TEST(ParseMentions, TokensAsATable) {
  struct Case {
    std::string message;
    std::vector<Mention> mentions;
  };
  const Case cases[] = {
      {"no mentions here", {}},
      {"@ alone and @\n", {}},
      {"see @file:src/main.rs and @folder:src",
       {{Kind::File, "src/main.rs"}, {Kind::Folder, "src"}}},
      {"@symbol:Parser @workspace @git @terminal",
       {{Kind::Symbol, "Parser"}, {Kind::Workspace, ""}, {Kind::Git, ""}, {Kind::Terminal, ""}}},
      {"@pane:3 @surface:abc", {{Kind::Pane, "3"}, {Kind::Surface, "abc"}}},
      {"@pane @pane: @panepane @pane2 @surfacesurface::x",
       {{Kind::Pane, ""},
        {Kind::Pane, ""},
        {Kind::Pane, ""},
        {Kind::Pane, "2"},
        {Kind::Surface, "x"}}},
      {"@file:a@git is one mention", {{Kind::File, "a@git"}}},
      {"mail name@workspace", {{Kind::Workspace, ""}}},
      {"@git, @Git and @gitx are not git", {}},
      {"@file: @symbol:", {{Kind::File, ""}, {Kind::Symbol, ""}}},
      {"twice @file:a @file:a", {{Kind::File, "a"}, {Kind::File, "a"}}},
      {"@file:r\u00e9sum\u00e9/\u6587\u4ef6.md @git",
       {{Kind::File, "r\u00e9sum\u00e9/\u6587\u4ef6.md"}, {Kind::Git, ""}}},
      // Any Unicode white space ends a token.
      {"@file:a\u3000@git\u00a0@terminal",
       {{Kind::File, "a"}, {Kind::Git, ""}, {Kind::Terminal, ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mentions(c.message), c.mentions) << c.message;
}

class MentionBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_); }
  void write(const std::string& name, const std::string& content) {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name, std::ios::binary) << content;
  }
  std::string block(Kind kind, const std::string& value) {
    return resolve_mention(root_.string(), Mention{kind, value}, {.check_root = any_root()});
  }

  zelk::testing::TempFolder tmp_;
  fs::path root_ = tmp_.path() / "ws";
};

TEST_F(MentionBlocksTest, FilesShowAnExcerptOrWhyNot) {
  const std::string four_thousand(4000, 'a');
  write("exact.txt", four_thousand);
  std::string wide;
  for (int i = 0; i < 1334; ++i) wide += "\u00e9\u6587\U0001F600";  // 4002 characters
  write("wide.txt", wide);
  write("bad.txt", "ok\xff");
  // Invalid bytes far past the excerpt are never read, so they cannot spoil it.
  write("long.txt", std::string(100000, 'b') + "\xff");
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);

  struct Case {
    std::string path;
    std::string expected;
  };
  std::string wide_4000;
  for (int i = 0; i < 1333; ++i) wide_4000 += "\u00e9\u6587\U0001F600";
  wide_4000 += "\u00e9";
  const Case cases[] = {
      {"exact.txt", "Mentioned file `@file:exact.txt`:\n" + four_thousand},
      {"wide.txt", "Mentioned file `@file:wide.txt`:\n" + wide_4000 + "\n... (truncated)"},
      {(root_ / "exact.txt").string(),
       "Mentioned file `@file:" + (root_ / "exact.txt").string() + "`:\n" + four_thousand},
      {"long.txt",
       "Mentioned file `@file:long.txt`:\n" + std::string(4000, 'b') + "\n... (truncated)"},
      {"missing.txt",
       "Mentioned file `@file:missing.txt`: (could not read: No such file or directory)"},
      {"bad.txt",
       "Mentioned file `@file:bad.txt`: (could not read: stream did not contain valid UTF-8)"},
      {"pipe", "Mentioned file `@file:pipe`: (could not read: not a regular file)"},
      {"", "Mentioned file `@file:`: (could not read: not a regular file)"},
  };
  for (const auto& c : cases) EXPECT_EQ(block(Kind::File, c.path), c.expected) << c.path;
}

TEST_F(MentionBlocksTest, FoldersListSortedNamesUpToSixty) {
  write("list/b.txt", "");
  write("list/A.txt", "");
  write("list/.hidden", "");
  fs::create_directories(root_ / "list" / "a");
  EXPECT_EQ(block(Kind::Folder, "list"),
            "Mentioned folder `@folder:list`:\n.hidden\nA.txt\na/\nb.txt");

  for (int i = 0; i < 61; ++i) write("many/f" + std::to_string(100 + i), "");
  const auto many = block(Kind::Folder, "many");
  EXPECT_TRUE(many.starts_with("Mentioned folder `@folder:many`:\nf100\nf101\n")) << many;
  EXPECT_TRUE(many.ends_with("\nf159\n... (1 more entries)")) << many;

  fs::create_directories(root_ / "empty");
  EXPECT_EQ(block(Kind::Folder, "empty"), "Mentioned folder `@folder:empty`:\n");
  EXPECT_EQ(block(Kind::Folder, "nowhere"),
            "Mentioned folder `@folder:nowhere`:\n(could not read: No such file or directory)");
}

TEST_F(MentionBlocksTest, FixedBlocks) {
  EXPECT_EQ(block(Kind::Symbol, "Parser"),
            "Mentioned symbol `@symbol:Parser`:\n(Semantic index lookup not available \u2014 wire "
            "up WorkspaceSemanticSearch here)");
  EXPECT_EQ(block(Kind::Symbol, ""), "Mentioned symbol: (missing name)");
  EXPECT_EQ(block(Kind::Terminal, ""),
            "Mentioned terminal surface: (no terminal output available in context builder)");
  EXPECT_EQ(block(Kind::Pane, ""),
            "Mentioned pane `@pane:(active)` (UI focus handoff \u2014 host may enrich).");
  EXPECT_EQ(block(Kind::Surface, "s1"),
            "Mentioned surface `@surface:s1` (terminal/browser/file \u2014 host may enrich).");
}

TEST_F(MentionBlocksTest, WorkspaceAndGitInARepositoryAndOutside) {
  zelk::testing::GitFixture repo(tmp_.path());
  repo.write("shared.txt", "changed\n");
  const auto work = repo.work().string();
  EXPECT_EQ(resolve_mention(work + "/", {Kind::Workspace, ""}, {.check_root = any_root()}),
            "Mentioned workspace: " + work + "/\nWorkspace name: work\nGit branch: main");
  const auto git = resolve_mention(work, {Kind::Git, ""}, {.check_root = any_root()});
  EXPECT_TRUE(
      git.starts_with("Mentioned git status:\n## main...origin/main\n M shared.txt\n"
                      "Recent commits:\n  "))
      << git;
  EXPECT_TRUE(git.ends_with(" first commit")) << git;

  // Outside a repository git runs and fails: no line at all.
  EXPECT_EQ(block(Kind::Git, ""), "Mentioned git status:");
  EXPECT_EQ(block(Kind::Workspace, ""),
            "Mentioned workspace: " + root_.string() + "\nWorkspace name: ws");
  EXPECT_EQ(resolve_mention("/", {Kind::Workspace, ""}),
            "Mentioned workspace: /\nWorkspace name: /");

  // Without git at all.
  fs::create_directories(tmp_.path() / "empty-bin");
  testing::ScopedEnv path("PATH", (tmp_.path() / "empty-bin").string());
  EXPECT_EQ(resolve_mention(work, {Kind::Git, ""}, {.check_root = any_root()}),
            "Mentioned git status:\n(not a git repository)");
}

TEST_F(MentionBlocksTest, AttachedTextHasTheHeadingAndEveryBlock) {
  write("a.txt", "alpha");
  EXPECT_EQ(attach_mention_context(root_.string(), "nothing to see @ here", {.check_root = any_root()}), std::nullopt);
  EXPECT_EQ(attach_mention_context(root_.string(), "read @file:a.txt then @file:a.txt @terminal", {.check_root = any_root()}),
            "Context attached by the user with @mentions (use it; do not repeat it back):\n\n"
            "Mentioned file `@file:a.txt`:\nalpha\n\nMentioned file `@file:a.txt`:\nalpha\n\n"
            "Mentioned terminal surface: (no terminal output available in context builder)");
}

TEST_F(MentionBlocksTest, AttachedFilesAreMaskedAsToolOutputIs) {
  write(".env", "MODE=dev\nDB_PASSWORD=hunter2\n");
  const auto text = attach_mention_context(root_.string(), "see @file:.env");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with("MODE=dev\nDB_PASSWORD=***REDACTED***\n")) << *text;
}

// Each block is masked on its own: a secret left open at the end of one file (a quote or a
// key block never closed) masks the rest of that file, never the blocks after it.
TEST_F(MentionBlocksTest, ASecretLeftOpenInOneFileMasksNoLaterBlock) {
  const std::pair<const char*, const char*> cases[] = {
      {"quote.json", "{\"api_key\": \"sk-live-1234567890abcdef"},
      {"key.pem", "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n"},
  };
  write("b.txt", "beta");
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    write(name, content);
    const auto text = attach_mention_context(
        root_.string(), std::string("@file:") + name + " @file:b.txt", {.check_root = any_root()});
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->ends_with("\n\nMentioned file `@file:b.txt`:\nbeta")) << *text;
    EXPECT_EQ(text->find("1234567890abcdef"), std::string::npos) << *text;
    EXPECT_EQ(text->find("MIIEvQIBADAN"), std::string::npos) << *text;
  }
}

}  // namespace
}  // namespace zelk::prompt
