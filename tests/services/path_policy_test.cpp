#include "services/path_policy.h"

#include <gtest/gtest.h>

#include <fstream>

#include "services/literal_path.h"
#include "support/temp_folder.h"

namespace zelk::services {
namespace {

namespace fs = std::filesystem;

// work/app (the workspace root, with src/main.c), work/app2 (a sibling whose name starts
// like the root's), outside/secret, and links inside the root that lead elsewhere.
class PathPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(tmp_.path());
    app_ = base_ / "work" / "app";
    app2_ = base_ / "work" / "app2";
    outside_ = base_ / "outside";
    fs::create_directories(app_ / "src");
    fs::create_directories(app2_ / "x");
    fs::create_directories(outside_);
    std::ofstream(app_ / "src" / "main.c") << "int main() {}\n";
    std::ofstream(outside_ / "secret") << "secret\n";
    fs::create_directory_symlink(outside_, app_ / "link_out");
    fs::create_directory_symlink(app_ / "src", app_ / "link_in");
    fs::create_symlink(outside_ / "new.txt", app_ / "dangling_out");
    fs::create_symlink("src/created.txt", app_ / "dangling_in");
    fs::create_symlink("loop_b", app_ / "loop_a");
    fs::create_symlink("loop_a", app_ / "loop_b");
    policy_.set_workspace_roots({app_.string()});
  }

  std::string denied(const fs::path& resolved) {
    return std::string(kPathDeniedPrefix) + resolved.string();
  }

  testing::TempFolder tmp_;
  fs::path base_, app_, app2_, outside_;
  PathPolicy policy_;
};

TEST_F(PathPolicyTest, ResolvesAndJudgesAgainstTheRoot) {
  struct Case {
    std::string input;
    std::optional<fs::path> allowed;  // the resolved path when allowed
    std::string error;                // the error text otherwise
  };
  const std::string app = app_.string();
  const Case cases[] = {
      {app + "/src/main.c", app_ / "src" / "main.c", ""},
      {app, app_, ""},
      {app + "/", app_, ""},
      {app + "//src/./main.c", app_ / "src" / "main.c", ""},
      {app + "/src/../src/main.c", app_ / "src" / "main.c", ""},
      // A new file in a new folder: the existing ancestor is canonicalised, the rest appended.
      {app + "/new/deeper/file.txt", app_ / "new" / "deeper" / "file.txt", ""},
      {app + "/new/./file.txt", app_ / "new" / "file.txt", ""},
      // Links are judged by their targets.
      {app + "/link_in/main.c", app_ / "src" / "main.c", ""},
      {app + "/link_out/secret", std::nullopt, denied(outside_ / "secret")},
      {app + "/link_out/new/file", std::nullopt, denied(outside_ / "new" / "file")},
      {app + "/dangling_out", std::nullopt, denied(outside_ / "new.txt")},
      {app + "/dangling_in", app_ / "src" / "created.txt", ""},
      // Whole names are compared, never text prefixes.
      {app2_.string() + "/x", std::nullopt, denied(app2_ / "x")},
      {app + "2/y", std::nullopt, denied(app2_ / "y")},
      // ".." over existing folders is the kernel's to resolve...
      {app + "/src/../../app2/x", std::nullopt, denied(app2_ / "x")},
      // ...and over missing ones never slips through.
      {app + "/missing/../../../outside/x", std::nullopt,
       "cannot resolve path: " + app + "/missing/../../../outside/x"},
      {app + "/missing/..", std::nullopt, "cannot resolve path: " + app + "/missing/.."},
      {app + "/src/main.c/..", std::nullopt, "cannot resolve path: " + app + "/src/main.c/.."},
      {app + "/loop_a", std::nullopt, "cannot resolve path: " + app + "/loop_a"},
      {"", std::nullopt, "cannot resolve path: "},
      {"zelk-missing-relative", std::nullopt, "cannot resolve path: zelk-missing-relative"},
  };
  for (const auto& c : cases) {
    auto result = policy_.resolve_allowed_path(c.input);
    if (c.allowed) {
      ASSERT_TRUE(result.has_value()) << c.input << ": " << result.error();
      EXPECT_EQ(*result, *c.allowed) << c.input;
    } else {
      ASSERT_FALSE(result.has_value()) << c.input << " gave " << result->string();
      EXPECT_EQ(result.error(), c.error) << c.input;
    }
  }
}

TEST_F(PathPolicyTest, StrictModeDiffersOnlyWithoutRoots) {
  PathPolicy open;
  auto lenient = open.resolve_allowed_path(outside_.string() + "/secret");
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ(*lenient, outside_ / "secret");
  auto lenient_new = open.resolve_allowed_path(outside_.string() + "/a/b.txt");
  ASSERT_TRUE(lenient_new.has_value());
  EXPECT_EQ(*lenient_new, outside_ / "a" / "b.txt");

  auto strict = open.resolve_allowed_path(outside_.string() + "/secret", PathCheckMode::Strict);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error(), denied(outside_ / "secret"));

  // With roots, both modes agree.
  auto inside = policy_.resolve_allowed_path(app_.string() + "/src/main.c", PathCheckMode::Strict);
  ASSERT_TRUE(inside.has_value());
  EXPECT_FALSE(policy_.resolve_allowed_path(outside_.string(), PathCheckMode::Strict).has_value());

  // A resolution failure is refused even without roots.
  auto unresolvable = open.resolve_allowed_path(outside_.string() + "/missing/..");
  ASSERT_FALSE(unresolvable.has_value());
  EXPECT_EQ(unresolvable.error(), "cannot resolve path: " + outside_.string() + "/missing/..");
}

TEST_F(PathPolicyTest, RootSetFollowsTheWorkspaces) {
  const std::string file = app_.string() + "/src/main.c";
  ASSERT_TRUE(policy_.resolve_allowed_path(file).has_value());

  // The workspace closes and another opens.
  policy_.set_workspace_roots({app2_.string()});
  EXPECT_EQ(policy_.resolve_allowed_path(file).error(), denied(app_ / "src" / "main.c"));
  EXPECT_TRUE(policy_.resolve_allowed_path(app2_.string() + "/x").has_value());

  // Blank project folders contribute nothing; the roots are canonical.
  policy_.set_workspace_roots({"", "   ", app_.string() + "/link_in/"});
  EXPECT_EQ(policy_.allowed_roots(), std::vector<fs::path>{app_ / "src"});
  policy_.set_workspace_roots({"", "  "});
  EXPECT_TRUE(policy_.roots().empty());
  EXPECT_TRUE(policy_.resolve_allowed_path(outside_.string()).has_value());
}

// A project folder that is set but cannot be resolved (moved away, on a disk not mounted)
// keeps the fence up: nothing it would hold passes, nor anything else, until it resolves,
// and the first check after it comes back takes it up with no rebuild asked for.
TEST_F(PathPolicyTest, AMissingRootFailsClosedUntilItComesBack) {
  const fs::path later = base_ / "mnt" / "later";
  policy_.set_workspace_roots({later.string()});
  const std::string missing = "path denied (workspace folder missing: " + later.string() + "): ";
  for (auto mode : {PathCheckMode::AllowWithoutRoots, PathCheckMode::Strict}) {
    EXPECT_EQ(policy_.resolve_allowed_path("/etc/hostname", mode).error(),
              denied("/etc/hostname"));
    EXPECT_EQ(policy_.resolve_allowed_path(outside_.string() + "/secret", mode).error(),
              denied(outside_ / "secret"));
    EXPECT_EQ(policy_.resolve_allowed_path(later.string() + "/a/b.txt", mode).error(),
              missing + (later / "a" / "b.txt").string());
  }
  EXPECT_TRUE(policy_.allowed_roots().empty());
  EXPECT_FALSE(policy_.roots().empty());
  // Deleting a folder that would hold it is as refused as deleting the root itself.
  EXPECT_TRUE(policy_.roots().holds_a_root(base_ / "mnt"));
  EXPECT_FALSE(policy_.roots().holds_a_root(outside_));

  fs::create_directories(later);
  EXPECT_TRUE(policy_.resolve_allowed_path(later.string() + "/a/b.txt").has_value());
  EXPECT_EQ(policy_.allowed_roots(), std::vector<fs::path>{later});
  EXPECT_EQ(policy_.resolve_allowed_path("/etc/hostname").error(), denied("/etc/hostname"));

  // Gone again: the root keeps its resolved form, and still allows nothing else.
  fs::remove(later);
  EXPECT_EQ(policy_.resolve_allowed_path("/etc/hostname").error(), denied("/etc/hostname"));
  policy_.refresh();
  EXPECT_EQ(policy_.resolve_allowed_path("/etc/hostname").error(), denied("/etc/hostname"));

  // A root beside an open one: the open one still works, the missing one still fences.
  policy_.set_workspace_roots({app_.string(), later.string()});
  EXPECT_TRUE(policy_.resolve_allowed_path(app_.string() + "/src/main.c").has_value());
  EXPECT_EQ(policy_.resolve_allowed_path(later.string() + "/x").error(),
            missing + later.string() + "/x");
}

// Following the list of open workspaces: whatever changes the list, the next check sees it,
// with no rebuild asked for.
TEST_F(PathPolicyTest, FollowedWorkspacesAreSeenByTheNextCheck) {
  std::vector<std::string> open;  // the owner's list
  int asked = 0;
  policy_.follow_workspaces([&] {
    ++asked;
    return open;
  });
  const std::string file = app_.string() + "/src/main.c";
  EXPECT_EQ(policy_.resolve_allowed_path(file, PathCheckMode::Strict).error(),
            denied(app_ / "src" / "main.c"));

  open.push_back(app_.string());
  EXPECT_TRUE(policy_.resolve_allowed_path(file).has_value());
  EXPECT_EQ(policy_.allowed_roots(), std::vector<fs::path>{app_});

  open = {app2_.string()};
  EXPECT_FALSE(policy_.resolve_allowed_path(file).has_value());
  EXPECT_TRUE(policy_.resolve_allowed_path(app2_.string() + "/x").has_value());

  // Once the owner stops, nothing more is asked of it, and the fence stays as last seen.
  policy_.stop_following_workspaces();
  const int before = asked;
  open.clear();
  EXPECT_EQ(policy_.allowed_roots(), std::vector<fs::path>{app2_});
  EXPECT_FALSE(policy_.resolve_allowed_path(file).has_value());
  EXPECT_EQ(asked, before);
}

TEST(PathPolicyRoots, ComparesWholeNames) {
  struct Case {
    const char* path;
    const char* root;
    bool under;
  } cases[] = {
      {"/work/app/src", "/work/app", true},
      {"/work/app", "/work/app", true},
      {"/work/app/", "/work/app", true},
      {"/work/app", "/work/app/", true},
      {"/work/app2", "/work/app", false},
      {"/work", "/work/app", false},
      {"/work/App/src", "/work/app", false},
      {"/anything", "/", true},
      {"/work/app/../etc", "/work/app", false},
      {"/work/app/..\\x", "/work/app", true},  // a backslash is an ordinary character here
      {"/work/./app/x", "/work/app", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_under_root(c.path, c.root), c.under) << c.path << " under " << c.root;
  }
}

// The root a check answers is the resolved folder, whatever the link it was given through
// leads to afterwards.
TEST_F(PathPolicyTest, ACheckedRootIsTheResolvedFolder) {
  auto checked = policy_.check_root((app_ / "link_in").string());
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->path(), app_ / "src");
  EXPECT_EQ(policy_.check_root((app_ / "link_out").string()).error(), denied(outside_));

  std::vector<fs::path> seen;
  policy_.set_root_checked_hook([&](const CheckedRoot& root) { seen.push_back(root.path()); });
  ASSERT_TRUE(policy_.check_root(app_.string()));
  EXPECT_EQ(seen, std::vector<fs::path>{app_});
}

// A path argument is used exactly as given; only a ".." component, an absolute path or a
// folder that leads out through a link keeps it from naming a file of the folder.
TEST_F(PathPolicyTest, LiteralPathsAreTakenAsGivenAndKeptInside) {
  const char* kTraversal = "path traversal not allowed";
  const struct {
    std::string text;
    std::string error;  // empty: accepted as given
  } cases[] = {
      {"x ", ""},
      {" x", ""},
      {"x\r", ""},
      {"dots..txt", ""},
      {"...", ""},
      {"src/..hidden", ""},
      {"*", ""},
      {"[ab].txt", ""},
      {":/a.txt", ""},
      {".", ""},
      {"link_in/main.c", ""},
      {"link_out", ""},  // the link itself, not what it leads to
      {"", "path cannot be empty"},
      {" \t", "path cannot be empty"},
      {"..", kTraversal},
      {"../app2/x", kTraversal},
      {"src/../../app2", kTraversal},
      {"src/..", kTraversal},
      {(app_ / "src/main.c").string(), ""},
      {"/etc/passwd", kTraversal},
      {app_.string(), kTraversal},  // the folder itself has no folder inside it
      {(app_.parent_path() / "app2/x").string(), kTraversal},
      {"link_out/secret", kTraversal},
      {std::string("a.txt\0b", 7), "path contains NUL"},
  };
  for (const auto& c : cases) {
    auto checked = literal_path_in(app_, c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(checked) << c.text << ": " << checked.error();
      EXPECT_EQ(checked->text(), c.text);
    } else {
      ASSERT_FALSE(checked) << c.text;
      EXPECT_EQ(checked.error(), c.error) << c.text;
    }
  }
}

TEST(PathPolicyDisplay, InvalidUtf8InPathsIsReplaced) {
  PathPolicy policy;
  testing::TempFolder tmp;
  auto root = fs::canonical(tmp.path()) / "root";
  fs::create_directory(root);
  policy.set_workspace_roots({root.string()});
  auto result = policy.resolve_allowed_path(fs::canonical(tmp.path()).string() + "/bad\xFFname");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::string(kPathDeniedPrefix) + fs::canonical(tmp.path()).string() +
                                "/bad\xEF\xBF\xBDname");
}

}  // namespace
}  // namespace zelk::services
