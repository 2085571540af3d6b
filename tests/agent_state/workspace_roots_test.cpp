// The folder a request or conversation works in, picked from the arguments or the
// workspaces, and the mode a text names.
#include "agent_state/workspace_roots.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_state/conversation_view.h"
#include "core/service.h"
#include "core/workspace_ops.h"
#include "support/temp_folder.h"

namespace zelk::agent_state {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test starts with a core service of its own that has no workspaces, and adds those it needs
// through make_workspace and select.
class WorkspaceRoots : public ::testing::Test {
 protected:
  // Without a path the workspace has no project folder. A failure is reported with EXPECT and an
  // empty handle, because fatal assertions work only in functions that return nothing.
  std::string make_workspace(const std::string& name, std::optional<std::string> path) {
    if (path) fs::create_directories(*path);
    auto created = core::create_workspace(*core_, name, path);
    EXPECT_TRUE(created) << created.error();
    // Roots are refreshed after each creation because require_workspace_root refuses a path that
    // is not under them.
    core_->refresh_workspace_roots();
    return created ? created->handle : "";
  }
  void select(const std::string& handle) { ASSERT_TRUE(core::select_workspace(*core_, handle)); }

  testing::TempFolder folder_;
  std::shared_ptr<core::CoreService> core_ =
      std::make_shared<core::CoreService>(std::make_shared<services::HostServices>());
};

TEST_F(WorkspaceRoots, WithoutAnyWorkspaceThereIsNoFolder) {
  EXPECT_EQ(workspace_root_from_args(*core_, nullptr), std::nullopt);
  // A root given in the arguments is returned as it stands, with no check that the folder exists
  // or is admitted. Only require_workspace_root refuses one.
  EXPECT_EQ(workspace_root_from_args(*core_, {{"workspaceRoot", "/given"}}), "/given");
  EXPECT_EQ(require_workspace_root(*core_, nullptr).error().text, "no active workspace");
  EXPECT_EQ(resolve_conversation_workspace_root(*core_, conversation::new_conversation("c", "t")),
            std::nullopt);
}

TEST_F(WorkspaceRoots, TheActiveWorkspaceFirstThenAnyWithAProjectFolder) {
  const std::string project = (folder_.path() / "proj").string();
  const std::string with_folder = make_workspace("b-with", project);
  const std::string without = make_workspace("a-without", std::nullopt);
  select(without);
  // The argument 7 is no text and is passed over, and the active workspace has no folder, so the
  // other workspace's project is used. require_workspace_root does not look further than the
  // active one and fails instead.
  EXPECT_EQ(workspace_root_from_args(*core_, {{"workspace_root", 7}}), project);
  EXPECT_EQ(require_workspace_root(*core_, nullptr).error().text,
            "active workspace has no project_path");

  select(with_folder);
  // The required root comes back canonical, so it is compared with the canonical project path; a
  // temporary folder may be reached through a link.
  EXPECT_EQ(require_workspace_root(*core_, nullptr).value(), fs::canonical(project).string());
  // A folder named in the arguments is checked against the roots even though the active workspace
  // would have given a good one.
  EXPECT_EQ(require_workspace_root(*core_, {{"project_path", "/"}}).error().text,
            "path denied (not under workspace roots): /");

  conversation::Conversation conv = conversation::new_conversation("c", "t");
  // A conversation may name a workspace that does not exist. It then gets the active workspace's
  // folder rather than none.
  conv.workspace_id = "closed-long-ago";
  EXPECT_EQ(resolve_conversation_workspace_root(*core_, conv), project);

  // The folder is looked at on each call, not only when the workspace is made. Once it is deleted,
  // the error is the same as for a workspace that never had one.
  fs::remove_all(project);
  EXPECT_EQ(require_workspace_root(*core_, nullptr).error().text,
            "active workspace has no project_path");
}

// Letter case is ignored but blanks are not trimmed, so "PLAN" is Plan while " plan" is Agent. A
// missing text and an empty one are Agent too.
TEST(ConversationMode, TextsNameModesAndEverythingElseIsAgent) {
  using conversation::ConversationMode;
  const std::pair<std::optional<std::string_view>, ConversationMode> cases[] = {
      {"chat", ConversationMode::Chat},        {"PLAN", ConversationMode::Plan},
      {"EXECUTE", ConversationMode::Execute},  {"exec", ConversationMode::Execute},
      {" plan", ConversationMode::Agent},      {"", ConversationMode::Agent},
      {std::nullopt, ConversationMode::Agent}, {"agent", ConversationMode::Agent},
  };
  for (const auto& [text, mode] : cases) {
    EXPECT_EQ(parse_conversation_mode(text), mode) << text.value_or("<none>");
  }
}

}  // namespace
}  // namespace zelk::agent_state
