/*
 * Checks how a mission's predicates are run and combined into one verdict. Each predicate yields a
 * result with its kind, an ok flag and a detail text, and the complete flag is drawn from those
 * results under require_all. The path checks run on real temporary files, and the git check runs
 * on a real repository that the test creates and then makes dirty. The path policy passed along
 * decides where git may run.
 */
#include "wiring/mission.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/command_run.h"
#include "support/temp_folder.h"

namespace zelk::wiring {
namespace {

using Json = nlohmann::json;

// No workspace open: the user's own front end may name any folder.
const services::PathPolicy kAnyFolder;

Json verify(const Json& args, const services::PathPolicy& policy = kAnyFolder) {
  return verify_mission_predicates(args, policy);
}

// The key is a parameter because path checks read "path" while git_clean reads "root".
Json predicate(const char* kind, const std::string& key, const std::string& value) {
  return {{"kind", kind}, {key, value}};
}

TEST(MissionVerify, NoPredicatesIsNeverComplete) {
  // Requiring all of an empty list would be true by plain logic, so the empty case needs its own
  // rule to come out as incomplete. A missing id becomes "mission" and a missing title becomes
  // empty text.
  Json out = verify(Json::object());
  EXPECT_EQ(out["goal_id"], "mission");
  EXPECT_EQ(out["title"], "");
  EXPECT_EQ(out["complete"], false);
  EXPECT_EQ(out["results"], Json::array());
  EXPECT_EQ(out["note"],
            "No predicates \u2014 incomplete (never auto-complete without observable checks)");
  EXPECT_TRUE(out["checked_at"].is_string());
}

TEST(MissionVerify, PathChecksAndRequireAll) {
  testing::TempFolder dir;
  const std::string empty = (dir.path() / "empty.txt").string();
  const std::string full = (dir.path() / "full.txt").string();
  // Opening the stream creates the file, and closing it at once leaves it at zero bytes. On the
  // next line the temporary stream is destroyed at the end of the statement, which flushes the "x"
  // before any check reads it.
  std::ofstream(empty).close();
  std::ofstream(full) << "x";
  const std::string missing = (dir.path() / "nope").string();
  const std::string folder = dir.path().string();

  // Kinds match in any letter case and are reported in lower case. A folder exists but does not
  // count as non-empty, even with files in it. A kind that is no string, or a predicate that is no
  // object, is reported as "unknown" with nothing after the colon in the detail, and it fails
  // instead of being skipped.
  const struct {
    Json predicate;
    bool ok;
    std::string kind;
    std::string detail;
  } cases[] = {
      {predicate("path_exists", "path", folder), true, "path_exists", "exists: " + folder},
      {predicate("PATH_Exists", "path", missing), false, "path_exists", "missing: " + missing},
      {predicate("path_exists", "path", ""), false, "path_exists", "missing: "},
      {predicate("path_non_empty", "path", full), true, "path_non_empty", "non-empty: " + full},
      {predicate("path_non_empty", "path", empty), false, "path_non_empty",
       "empty or missing: " + empty},
      {predicate("path_non_empty", "path", folder), false, "path_non_empty",
       "empty or missing: " + folder},
      {predicate("Teleport", "path", folder), false, "teleport",
       "unsupported predicate kind: teleport"},
      {Json{{"kind", 3}}, false, "unknown", "unsupported predicate kind: "},
      {Json("not an object"), false, "unknown", "unsupported predicate kind: "},
  };
  for (const auto& c : cases) {
    Json out = verify({{"predicates", {c.predicate}}});
    ASSERT_EQ(out["results"].size(), 1u);
    EXPECT_EQ(out["results"][0], Json({{"detail", c.detail}, {"kind", c.kind}, {"ok", c.ok}}))
        << c.predicate.dump();
    // With a single predicate the verdict must equal that predicate's own result.
    EXPECT_EQ(out["complete"], c.ok);
    EXPECT_EQ(out["note"], "");
  }

  // The first path is missing and the second, the current folder, exists. So the verdict is false
  // when all must hold and true once require_all is false.
  Json mixed = {
      {"id", "m1"},
      {"title", "Ship"},
      {"predicates",
       {predicate("path_exists", "path", missing), predicate("path_exists", "path", ".")}}};
  EXPECT_EQ(verify(mixed)["complete"], false);
  mixed["require_all"] = "no";  // not a boolean: still true
  EXPECT_EQ(verify(mixed)["complete"], false);
  mixed["require_all"] = false;
  Json any = verify(mixed);
  EXPECT_EQ(any["complete"], true);
  EXPECT_EQ(any["goal_id"], "m1");
  EXPECT_EQ(any["title"], "Ship");

  // Where the mission is found: `input` only with predicates, else `goal`.
  EXPECT_EQ(verify({{"input", mixed}})["goal_id"], "m1");
  EXPECT_EQ(verify({{"input", {{"id", "x"}}}, {"goal", mixed}})["goal_id"],
            "m1");
}

TEST(MissionVerify, GitCleanRunsGitStatus) {
  testing::TempFolder dir;
  const std::string root = dir.path().string();
  const Json mission = {{"predicates", {predicate("git_clean", "root", root)}}};

  // Git also searches parent folders, so this step needs a temporary folder that does not lie
  // inside a repository.
  Json not_repo = verify(mission);
  EXPECT_EQ(not_repo["results"][0]["ok"], false);
  EXPECT_TRUE(not_repo["results"][0]["detail"].get<std::string>().starts_with(
      "git status failed: fatal: not a git repository"))
      << not_repo.dump();

  ASSERT_EQ(testing::run_command({"git", "init", "-q", root}, dir.path()).exit_code, 0);
  EXPECT_EQ(verify(mission)["results"][0],
            Json({{"detail", "git clean under " + root}, {"kind", "git_clean"}, {"ok", true}}));
  // Each untracked file at the top of the repository gives one status line, hence "2 lines".
  std::ofstream(dir.path() / "a.txt") << "a";
  std::ofstream(dir.path() / "b.txt") << "b";
  EXPECT_EQ(verify(mission)["results"][0]["detail"],
            "git dirty under " + root + ": 2 lines");

  // With workspaces open, git runs only in a root under one of them.
  testing::TempFolder workspace;
  services::PathPolicy fenced;
  // The repository is outside this root and is dirty by now. If git had run, the detail would
  // speak of a dirty tree, so the prefix below shows that the policy stopped it first.
  fenced.set_workspace_roots({workspace.path().string()});
  const Json fenced_out = verify(mission, fenced);
  EXPECT_EQ(fenced_out["results"][0]["ok"], false);
  EXPECT_TRUE(fenced_out["results"][0]["detail"].get<std::string>().starts_with(
      "path denied (not under workspace roots): "))
      << fenced_out.dump();
}

}  // namespace
}  // namespace zelk::wiring
