/*
 * Checks the text the context tools hand to a model and the JSON that zelk_inspect answers,
 * through the fixture's reply_text. Most tests first build real state, such as a temporary folder,
 * a git repository or a conversation record, then make a workspace on the folder through core and
 * compare the reply. The order matters: the same question is answered differently before and after
 * a workspace exists, both for the folder named and for whether git is asked about it.
 */
#include "host_tools/context_tools.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "conversation/records.h"
#include "core/workspace_ops.h"
#include "host_tools_fixture.h"
#include "support/git_fixture.h"

namespace zelk::host_tools::testing {
namespace {

using nlohmann::json;

TEST_F(HostToolsTest, ContextGetDescribesTheActiveWorkspaceOrTheCurrentFolder) {
  // Asked before a workspace exists, so the folder is the current one, written as a dot. The tool
  // is called by its short name here and with the zelk_ prefix below, so both spellings have to
  // reach it.
  EXPECT_TRUE(reply_text("context_get").starts_with("Workspace: .\n"));
  zelk::testing::TempFolder project;
  ASSERT_TRUE(core::create_workspace(core(), "P", project.path().string()));
  const auto text = reply_text("zelk_context_get", {{"terminal_summary", "tail_marker_7"}});
  EXPECT_TRUE(text.starts_with("Workspace: " + project.path().string())) << text;
  EXPECT_NE(text.find("tail_marker_7"), std::string::npos);
}

// git quotes these names in what it lists; the model reads the names of the files.
TEST_F(HostToolsTest, ContextGetListsChangedFilesByTheirRealNames) {
  zelk::testing::TempFolder project;
  const zelk::testing::GitFixture repo(project.path());
  ASSERT_TRUE(core::create_workspace(core(), "P", repo.work().string()));
  // Each name upsets a simple reading of git's listing in its own way: a space, the arrow git
  // prints between the two names of a rename, a non-ASCII letter, a quote, a tab and a backslash.
  const std::vector<std::string> names = {"my file.ts", "a -> b.ts",    "\u00fc.ts",
                                          "q\"uote.ts", "tab\there.ts", "back\\slash.ts"};
  for (const auto& name : names) repo.write(name, "x\n");
  const auto text = reply_text("zelk_context_get");
  const auto at = text.find("Open / dirty files:\n");
  ASSERT_NE(at, std::string::npos) << text;
  std::vector<std::string> listed;
  // Reads the lines below the heading for as long as they are indented by two spaces. For "  my
  // file.ts" the indent is skipped and end - line - 2 leaves the 10 characters of the name.
  for (std::size_t line = text.find('\n', at) + 1; text.compare(line, 2, "  ") == 0;) {
    const auto end = text.find('\n', line);
    listed.push_back(text.substr(line + 2, end - line - 2));
    // A last line without a newline moves the index to text.size(), where compare sees an empty
    // piece and the loop ends. One step further would make compare throw std::out_of_range.
    line = end == std::string::npos ? text.size() : end + 1;
  }
  std::vector<std::string> sorted = names;
  // std::string sorts by byte, so the tool has to list in that order too: "a -> b.ts" comes first
  // and the name that starts with ü last.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(listed, sorted) << text;
}

TEST_F(HostToolsTest, InspectNamesTheActiveWorkspaceAndItsSections) {
  zelk::testing::TempFolder project;
  auto made = core::create_workspace(core(), "Proj", project.path().string());
  ASSERT_TRUE(made);
  const auto all = json::parse(reply_text("zelk_inspect"));
  EXPECT_EQ(all["ok"], true);
  EXPECT_EQ(all["focus"], "all");
  EXPECT_EQ(all["workspace_id"], made->handle);
  EXPECT_EQ(all["workspace_title"], "Proj");
  EXPECT_EQ(all["workspace_directory"], project.path().string());
  EXPECT_EQ(all["path_exists"], true);
  // The call names no conversation, so there is no record to read: the mode is agent, the id is
  // null and the plan holds nothing but a status of none.
  EXPECT_EQ(all["interaction_mode"], "agent");
  EXPECT_TRUE(all["conversation_id"].is_null());
  EXPECT_EQ(all["permissions"]["approval"], "confirm");
  EXPECT_EQ(all["permissions"]["approval_source"], "default");
  EXPECT_EQ(all["permissions"]["access"], "workspace");
  EXPECT_EQ(all["sandbox"]["enforced"], false);
  EXPECT_EQ(all["plan"], json({{"plan_status", "none"}}));
  EXPECT_EQ(all["has_executable_plan"], false);
  EXPECT_EQ(all["git"]["is_repo"], false);
  EXPECT_EQ(all["git"]["branch"], "");
  EXPECT_EQ(all["mesh"], json({{"error", "mesh_runtime_not_wired"}, {"ok", false}}));
  // An exact number, so adding or dropping an advertised tool means changing it here as well.
  EXPECT_EQ(all["advertised_tool_count"], 130);
  EXPECT_EQ(all["plan_lifecycle_tools"],
            json({"zelk_update_goal", "zelk_inspect", "zelk_enter_plan_mode", "zelk_update_plan",
                  "zelk_exit_plan_mode"}));

  struct Case {
    json args;
    std::vector<std::string> keys_beyond_base;
    std::string focus;
  };
  // The focus is trimmed and lowercased before it is matched and echoed, so "  Plan " answers as
  // plan. An empty focus means all, and tools is accepted but adds no key to the base ones.
  const std::vector<Case> cases = {
      {{{"focus", "  Plan "}}, {"has_executable_plan", "plan"}, "plan"},
      {{{"focus", "tools"}}, {}, "tools"},
      {{{"focus", "GIT"}}, {"git"}, "git"},
      {{{"focus", ""}},
       {"advertised_tool_count", "git", "has_executable_plan", "mesh", "permissions", "plan",
        "plan_lifecycle_tools", "sandbox"},
       "all"},
  };
  const std::vector<std::string> base = {
      "auto_approve_safe", "conversation_id",     "focus",        "interaction_mode", "ok",
      "path_exists",       "workspace_directory", "workspace_id", "workspace_title"};
  for (const auto& c : cases) {
    const auto reply = json::parse(reply_text("zelk_inspect", c.args));
    std::vector<std::string> extra;
    for (const auto& [key, value] : reply.items()) {
      // A json object hands out its keys in sorted order, so keys_beyond_base has to be written
      // alphabetically for the comparison to hold.
      if (std::find(base.begin(), base.end(), key) == base.end()) extra.push_back(key);
    }
    EXPECT_EQ(extra, c.keys_beyond_base) << c.args.dump();
    EXPECT_EQ(reply["focus"], c.focus);
  }
}

TEST_F(HostToolsTest, InspectReadsPolicyTextsAsGiven) {
  struct Case {
    json args;
    std::string approval, approval_source, access;
  };
  // Case is ignored but blanks are not: " auto" is not recognised and becomes confirm, still with
  // the request as its source. A number in approval is passed over and approval_policy is read
  // instead. The last case sets access alone, so approval keeps its default.
  const std::vector<Case> cases = {
      {{{"approval", "AUTOMATIC"}}, "auto", "request", "workspace"},
      {{{"approval", " auto"}}, "confirm", "request", "workspace"},
      {{{"approval", 1}, {"approval_policy", "auto"}}, "auto", "request", "workspace"},
      {{{"accessScope", "Full_Access"}}, "confirm", "default", "full"},
  };
  for (const auto& c : cases) {
    const auto p = json::parse(reply_text("zelk_inspect", c.args))["permissions"];
    EXPECT_EQ(p["approval"], c.approval) << c.args.dump();
    EXPECT_EQ(p["approval_source"], c.approval_source) << c.args.dump();
    EXPECT_EQ(p["access"], c.access) << c.args.dump();
  }
}

TEST_F(HostToolsTest, InspectReportsTheConversationsPlanAndTheGitState) {
  auto conv = conversation::new_conversation("c-1", "T");
  conv.mode = conversation::ConversationMode::Plan;
  auto& m = conv.session_memory;
  m.plan = "do it";
  m.plan_status = conversation::PlanStatus::draft;
  m.plan_steps = {{"s1", "a", conversation::StepStatus::pending, std::nullopt},
                  {"s2", "b", conversation::StepStatus::in_progress, std::nullopt},
                  {"s3", "c", conversation::StepStatus::skipped, std::nullopt}};
  // The switch beats the policy: with it off, the reply below says "off" although the policy is
  // always.
  m.plan_sync_to_cli = false;
  m.plan_sync_policy = conversation::PlanSyncPolicy::always;
  // The lock is a temporary that ends with this statement, so it is no longer held when the tool
  // is called.
  state_->conversations.lock()->emplace("c-1", conv);

  zelk::testing::TempFolder root;
  zelk::testing::GitFixture git(root.path());
  // git runs only in a folder the workspace roots hold.
  const auto outside = json::parse(reply_text(
      "zelk_inspect", {{"focus", "git"}, {"workspace_root", git.work().string()}}));
  // The repository is already there, yet it is reported as none until a workspace is made on its
  // folder.
  EXPECT_EQ(outside["git"], json({{"branch", ""}, {"dirty", false}, {"is_repo", false}}));
  ASSERT_TRUE(core::create_workspace(core(), "G", git.work().string()));
  const auto reply = json::parse(reply_text(
      "zelk_inspect", {{"conversation_id", "c-1"}, {"workspace_root", git.work().string()}}));
  EXPECT_EQ(reply["conversation_id"], "c-1");
  EXPECT_EQ(reply["interaction_mode"], "plan");
  const auto plan = reply["plan"];
  EXPECT_EQ(plan["plan_status"], "draft");
  EXPECT_EQ(plan["steps"][1], json({{"id", "s2"}, {"status", "inprogress"}, {"title", "b"}}));
  EXPECT_EQ(plan["steps"][2]["status"], "skipped");
  // The skipped step is the one that counts as completed; pending and in_progress do not, which
  // gives 1 of 3.
  EXPECT_EQ(plan["steps_completed"], 1);
  EXPECT_EQ(plan["steps_total"], 3);
  EXPECT_EQ(plan["sync_policy"], "off");
  EXPECT_EQ(reply["git"], json({{"branch", "main"}, {"dirty", false}, {"is_repo", true}}));
  // One new file is enough to make the tree dirty, and the second reply shows it, so the git state
  // is read again on each of these calls.
  git.write("new.txt", "x");
  const auto dirty = json::parse(
      reply_text("zelk_inspect", {{"focus", "git"}, {"workspace_root", git.work().string()}}));
  EXPECT_EQ(dirty["git"]["dirty"], true);
}

}  // namespace
}  // namespace zelk::host_tools::testing
