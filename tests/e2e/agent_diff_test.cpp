// agent_diff_extract, agent_diff_validate and agent_diff_apply through the built program,
// against a real repository: the hunks of a message's diff, one of them applied, and a
// failed apply that leaves the work tree as it was.
#include <gtest/gtest.h>

#include "support/git_fixture.h"
#include "support/host_calls.h"
#include "support/host_process.h"
#include "support/temp_folder.h"

namespace zelk::testing {
namespace {

const std::string kLines = "one\ntwo\nthree\nfour\nfive\nsix\n";
// Two hunks: the first line and the last one.
const std::string kLib =
    "--- a/src/lib.txt\n+++ b/src/lib.txt\n"
    "@@ -1,2 +1,2 @@\n-one\n+ONE\n two\n"
    "@@ -5,2 +5,2 @@\n five\n-six\n+SIX\n";

TEST(AgentDiffE2E, ExtractValidateAndApplyAgainstARepository) {
  TempFolder folder;
  GitFixture repo(folder.path());
  repo.commit_file("src/lib.txt", kLines, "six lines");
  HostProcess host(host_options());
  const Json root = repo.work().string();

  const Json blocks = expect_ok(host, "agent_diff_extract",
                                {{"message", "Try this:\n\n```diff\n" + kLib + "```\n"}})["blocks"];
  ASSERT_EQ(blocks.size(), 1u) << blocks.dump();
  EXPECT_EQ(blocks[0]["file_path"], "src/lib.txt");
  ASSERT_EQ(blocks[0]["hunks"].size(), 2u);
  EXPECT_EQ(blocks[0]["hunks"][1]["hunk_header"], "@@ -5,2 +5,2 @@");

  Json checked = expect_ok(host, "agent_diff_validate", {{"workspace_root", root}, {"diff", kLib}});
  EXPECT_EQ(checked["ok"], true) << checked.dump();
  EXPECT_EQ(repo.read("src/lib.txt"), kLines);

  // The second hunk only, with the block as the front end received it.
  Json applied = expect_ok(host, "agent_diff_apply",
                           {{"workspaceRoot", root},
                            {"selections", {{{"block", blocks[0]}, {"accepted_hunk_ids", {1}}}}}});
  EXPECT_EQ(
      applied,
      Json({{"ok", true}, {"message", "Applied 1 file(s)"}, {"affected_paths", {"src/lib.txt"}}}));
  EXPECT_EQ(repo.read("src/lib.txt"), "one\ntwo\nthree\nfour\nfive\nSIX\n");

  // The whole diff no longer applies: the answer says so and the tree is as it was.
  checked = expect_ok(host, "agent_diff_validate", {{"workspace_root", root}, {"patch", kLib}});
  EXPECT_EQ(checked["ok"], false);
  applied = expect_ok(host, "agent_diff_apply", {{"workspace_root", root}, {"diff", kLib}});
  EXPECT_EQ(applied["ok"], false);
  EXPECT_EQ(applied["affected_paths"], Json::array());
  EXPECT_EQ(repo.read("src/lib.txt"), "one\ntwo\nthree\nfour\nfive\nSIX\n");
  EXPECT_EQ(git_in(repo.work(), {"status", "--porcelain"}), " M src/lib.txt\n?? src/lib.backup\n");

  EXPECT_EQ(expect_error(host, "agent_diff_apply", {{"workspace_root", root}}),
            "diff or selections required");
  EXPECT_EQ(expect_error(host, "agent_diff_validate", {{"diff", kLib}}), "no active workspace");
  host.close_stdin();
  ASSERT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace zelk::testing
