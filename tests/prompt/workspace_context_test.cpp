// Workspace context against real repositories and plain folder trees.
#include "prompt/workspace_context.h"

#include <gtest/gtest.h>

#include "prompt/checked_roots.h"

#include <algorithm>
#include <fstream>
#include <set>

#include "prompt/scoped_env.h"
#include "prompt/ssh_hosts.h"
#include "support/git_fixture.h"
#include "support/temp_folder.h"

namespace zelk::prompt {
namespace {

namespace fs = std::filesystem;

// Replaces what a file held before, which the SSH test relies on when it writes config again.
// Binary mode keeps the bytes as given.
void touch(const fs::path& file, const std::string& content = "x\n") {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// The sections of a context text by their first line.
std::vector<std::string> sections(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    const auto end = text.find("\n\n", at);
    // For the last section end is npos, and npos minus at is still larger than what is left, so
    // substr stops at the end of the text. Text without a blank line gives one section.
    out.push_back(text.substr(at, end - at));
    if (end == std::string::npos) return out;
    at = end + 2;
  }
}

std::optional<std::string> section(const std::string& text, std::string_view heading) {
  for (auto& s : sections(text)) {
    if (s.starts_with(heading)) return s;
  }
  return std::nullopt;
}

// The indented items of a list section.
std::vector<std::string> items(const std::string& list_section) {
  std::vector<std::string> out;
  std::size_t at = list_section.find('\n');
  while (at != std::string::npos) {
    const auto end = list_section.find('\n', at + 1);
    // With "H:\n  a\n  b" the first round has at 2 and end 6, so it takes 3 characters from
    // position 3, which is "  a". For the last line the count is npos, meaning the rest.
    auto line = list_section.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    EXPECT_TRUE(line.starts_with("  ")) << line;
    out.push_back(line.substr(2));
    at = end;
  }
  return out;
}

// For lists whose order a test leaves open. Doubled names vanish here, so this does not prove that
// each came once.
std::set<std::string> as_set(const std::vector<std::string>& v) {
  return {v.begin(), v.end()};
}

// The leading colons are needed: zelk::testing exists, so a bare testing inside zelk::prompt would
// not reach the GoogleTest namespace.
class WorkspaceContextTest : public ::testing::Test {
 protected:
  // Must come before home_, whose initializer calls tmp_.path(); members are built in declaration
  // order.
  zelk::testing::TempFolder tmp_;
  // Nothing from the real home folder.
  testing::ScopedEnv home_{"HOME", (tmp_.path() / "home").string()};
};

TEST_F(WorkspaceContextTest, RepositoryShowsBranchStatusChangesAndCommits) {
  zelk::testing::GitFixture repo(tmp_.path());
  repo.write("shared.txt", "changed\n");
  repo.write("new.txt", "untracked\n");
  repo.write("Makefile", "all:\n");
  repo.write("pyproject.toml", "[project]\n");
  const auto root = repo.work().string();

  const auto text = build_workspace_context(checked_builder(root));
  const auto all = sections(text);
  // Guards the indexing of all[0] to all[5] below, which also pins the order of these sections.
  ASSERT_GE(all.size(), 6u) << text;
  EXPECT_EQ(all[0], "Workspace: " + root);
  EXPECT_EQ(all[1], "Git branch: main");
  EXPECT_EQ(all[2],
            "Git status:\n## main...origin/main\n M shared.txt\n?? Makefile\n?? new.txt\n"
            "?? pyproject.toml");
  // The Python rows come before the Makefile row.
  EXPECT_EQ(all[3], "Project language/framework: Python");
  EXPECT_TRUE(all[4].starts_with("Open / dirty files:\n"));
  EXPECT_EQ(as_set(items(all[4])),
            (std::set<std::string>{"shared.txt", "new.txt", "Makefile", "pyproject.toml"}));
  EXPECT_TRUE(all[5].starts_with("Recent commits:\n"));
  const auto commits = items(all[5]);
  ASSERT_EQ(commits.size(), 3u);
  EXPECT_TRUE(commits[0].ends_with(" third commit")) << commits[0];
  EXPECT_TRUE(commits[2].ends_with(" first commit")) << commits[2];
  // The tree sample does not list the .git folder.
  EXPECT_EQ(items(*section(text, "Workspace tree sample:")),
            (std::vector<std::string>{"Makefile", "README.md", "new.txt", "pyproject.toml",
                                      "shared.txt", "src/", "src/lib.txt"}));
  EXPECT_FALSE(section(text, "SSH remote hosts:"));
}

TEST_F(WorkspaceContextTest, CleanTreeAndBranchNamedUnknownAreHidden) {
  zelk::testing::GitFixture repo(tmp_.path());
  // No upstream: a clean tree prints only the branch header, which still shows.
  zelk::testing::git_in(repo.work(), {"branch", "--unset-upstream"});
  auto text = build_workspace_context(checked_builder(repo.work().string()));
  EXPECT_EQ(section(text, "Git status:"), "Git status:\n## main");
  EXPECT_FALSE(section(text, "Open / dirty files:")) << text;

  // The new branch starts at the same commit, so the history is still listed while the name
  // unknown is treated as no branch.
  zelk::testing::git_in(repo.work(), {"checkout", "-q", "-b", "unknown"});
  text = build_workspace_context(checked_builder(repo.work().string()));
  EXPECT_FALSE(section(text, "Git branch:")) << text;
  EXPECT_TRUE(section(text, "Recent commits:"));
}

TEST_F(WorkspaceContextTest, PlainFolderIsWalkedWithoutHiddenOrBuildFolders) {
  const auto root = tmp_.path() / "plain";
  touch(root / "main.go");
  touch(root / ".env");
  touch(root / "src" / "app.go");
  touch(root / "src" / "pkg" / "util.go");
  touch(root / "src" / "pkg" / "deep" / "too_deep.go");  // below the walk's depth
  // Written both at the top and under src, so the walk must skip these names at both levels and
  // not just in the root.
  for (const char* skipped : {"node_modules", "target", "dist", "build", ".cache"}) {
    touch(root / skipped / "hidden.js");
    touch(root / "src" / skipped / "hidden.js");
  }
  touch(root / "go.mod", "module x\n");

  const auto text = build_workspace_context(checked_builder(root.string()));
  EXPECT_TRUE(text.starts_with("Workspace: " + root.string() + "\n\n")) << text;
  EXPECT_FALSE(section(text, "Git branch:"));
  EXPECT_FALSE(section(text, "Git status:"));
  EXPECT_FALSE(section(text, "Recent commits:"));
  EXPECT_EQ(section(text, "Project language/framework:"), "Project language/framework: Go");
  // Without git the list holds files found by the walk, not changed ones. It reaches
  // src/pkg/util.go but not one folder deeper.
  EXPECT_EQ(as_set(items(*section(text, "Open / dirty files:"))),
            (std::set<std::string>{"main.go", "go.mod", "src/app.go", "src/pkg/util.go"}));
  // This walk is one level shallower: src/pkg/ is named, its files are not.
  EXPECT_EQ(items(*section(text, "Workspace tree sample:")),
            (std::vector<std::string>{"go.mod", "main.go", "src/", "src/app.go", "src/pkg/"}));
}

// Without git, the walks enter a linked folder only when it leads inside the workspace: the
// names of a folder outside never reach the model's context.
TEST_F(WorkspaceContextTest, WalksEnterLinkedFoldersOnlyInsideTheRoot) {
  const auto root = tmp_.path() / "linked";
  touch(root / "src" / "app.go");
  touch(tmp_.path() / "outside" / "secret.key");
  // away leads to a sibling of the root and again to a folder within it, so just one of the two
  // may be entered.
  fs::create_directory_symlink(tmp_.path() / "outside", root / "away");
  fs::create_directory_symlink(root / "src", root / "again");

  const auto context = gather_workspace_context(make_workspace_context_builder(root.string()));
  EXPECT_EQ(as_set(context.open_files), (std::set<std::string>{"src/app.go", "again/app.go"}));
  // The link to the outside is listed without a slash and with nothing under it, while again/ is
  // shown as a folder with its file.
  EXPECT_EQ(context.tree_sample,
            (std::vector<std::string>{"again/", "again/app.go", "away", "src/", "src/app.go"}));
}

TEST_F(WorkspaceContextTest, ListsAreBounded) {
  const auto root = tmp_.path() / "many";
  std::vector<std::string> names;
  for (int i = 0; i < 50; ++i) {
    // Starting at 100 keeps three digits, so byte order matches number order. The f and F names
    // differ only in case and make 100 files only on a case-sensitive file system.
    names.push_back("f" + std::to_string(100 + i) + ".txt");
    names.push_back("F" + std::to_string(100 + i) + ".txt");
  }
  for (const auto& name : names) touch(root / name);
  std::sort(names.begin(), names.end());  // upper-case names first, as bytes

  const auto context = gather_workspace_context(checked_builder(root.string()));
  EXPECT_EQ(context.open_files.size(), 50u);
  // The sample is the first 40 in byte order, F100.txt to F139.txt, so no lower-case name gets in.
  // Of the open files only the count is fixed.
  EXPECT_EQ(context.tree_sample, std::vector<std::string>(names.begin(), names.begin() + 40));
}

// The aliases come from the SSH configuration reader that `ssh_parse_config` uses: its
// blocks, the files it includes after them, and its refusals.
TEST_F(WorkspaceContextTest, SshHostsFromTheHomeFolder) {
  const auto ssh = tmp_.path() / "home" / ".ssh";
  touch(ssh / "more.conf", "Host included\n");
  touch(ssh / "config",
        "Include more.conf\nHost *\n  User me\nHost web1 web2\nHostname web1\n"
        "   host   build-box   \nHost=eq\nHost\ttab\nHOST shout # loud\nHost a?b\n"
        "Host ok !neg*\n");
  // A Host line gives at most its first name, so web2 is missing; a line with a wildcard, such as
  // ok !neg*, and Host=eq give none. The host of more.conf comes last although the Include line is
  // first.
  EXPECT_EQ(read_ssh_config_hosts(),
            (std::vector<std::string>{"web1", "build-box", "tab", "shout", "included"}));

  std::string many;
  // Gives h0 to h19 and then h0 to h9 again. The cut at 24 thus falls among the repeats, and place
  // 20 holds h0.
  for (int i = 0; i < 30; ++i) many += "Host h" + std::to_string(i % 20) + "\n";
  touch(tmp_.path() / "home" / ".ssh" / "config", many);
  const auto hosts = read_ssh_config_hosts();
  ASSERT_EQ(hosts.size(), 24u);  // duplicates count
  EXPECT_EQ(hosts[20], "h0");

  const auto root = tmp_.path() / "ws";
  fs::create_directories(root);
  const auto text = build_workspace_context(checked_builder(root.string()));
  EXPECT_TRUE(section(text, "SSH remote hosts:\n  h0\n  h1\n"));

  // One bad line costs the whole file: the byte \xff, which UTF-8 never uses, a Port that is no
  // number, even though Host fine stands above it, or a Host without a name.
  for (const char* refused : {"Host bad\xff\n", "Host fine\n  Port many\n", "Host\n"}) {
    touch(ssh / "config", refused);
    EXPECT_TRUE(read_ssh_config_hosts().empty()) << refused;
  }
  unsetenv("HOME");
  EXPECT_TRUE(read_ssh_config_hosts().empty());
}

TEST_F(WorkspaceContextTest, BrowserAndTerminalExcerpts) {
  const auto root = tmp_.path() / "ws";
  fs::create_directories(root);
  auto builder = checked_builder(root.string());
  std::string browser;
  // Each round adds five characters in 11 bytes: 2, 3, 4, 1 and 1.
  for (int i = 0; i < 1000; ++i) browser += "\u00e9\u6587\U0001F600xy";  // 5000 characters
  std::string terminal;
  for (int i = 1; i <= 200; ++i) terminal += "line " + std::to_string(i) + "\r\n";
  set_context_browser_excerpt(builder, browser);
  set_context_terminal_tail(builder, terminal);

  std::string first_1200;
  // 240 rounds of five are 1200 characters but 2640 bytes, so a limit counted in bytes would cut
  // earlier.
  for (int i = 0; i < 240; ++i) first_1200 += "\u00e9\u6587\U0001F600xy";
  std::string last_80;
  for (int i = 121; i <= 200; ++i) last_80 += (i > 121 ? "\n" : "") + ("line " + std::to_string(i));
  const auto text = build_workspace_context(builder);
  EXPECT_EQ(section(text, "Browser surface:"), "Browser surface:\n" + first_1200);
  EXPECT_TRUE(text.ends_with("\n\nRecent terminal output:\n" + last_80)) << text;

  set_context_browser_excerpt(builder, "");
  set_context_terminal_tail(builder, std::nullopt);
  const auto bare = build_workspace_context(builder);
  EXPECT_FALSE(section(bare, "Browser surface:"));
  EXPECT_FALSE(section(bare, "Recent terminal output:"));
}

TEST_F(WorkspaceContextTest, WithoutGitOnPathTheWalkStillAnswers) {
  const auto root = tmp_.path() / "ws";
  touch(root / "a.txt");
  fs::create_directories(tmp_.path() / "empty-bin");
  testing::ScopedEnv path("PATH", (tmp_.path() / "empty-bin").string());
  const auto text = build_workspace_context(checked_builder(root.string()));
  // Comparing the whole text also shows that no other section, such as one for the branch,
  // appears.
  EXPECT_EQ(text, "Workspace: " + root.string() + "\n\nOpen / dirty files:\n  a.txt\n\n" +
                      "Workspace tree sample:\n  a.txt");
}

}  // namespace
}  // namespace zelk::prompt
