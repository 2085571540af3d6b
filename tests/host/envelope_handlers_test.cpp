// The handlers start-up gives the turn engine: an approved host-tool call runs the real host
// tool, with a workspace root named by the model kept only inside the current roots.
#include "host/envelope_handlers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/workspace_ops.h"
#include "dispatch_fixture.h"

namespace zelk::host {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

class EnvelopeHandlersTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    project_ = fs::canonical(fs::path(folder_.path()));
    fs::create_directories(project_ / "proj" / "sub");
    fs::create_directories(project_ / "elsewhere");
    project_ /= "proj";
    ASSERT_TRUE(core::create_workspace(*ctx_.core, "proj", project_.string()));
    ctx_.core->refresh_workspace_roots();  // as the workspace commands do
  }

  Json run(const std::string& tool, const Json& args, std::optional<std::string> root) {
    return run_call(tool, args, std::move(root), conversation::ConversationMode::Agent);
  }

  fs::path project_;
};

TEST_F(EnvelopeHandlersTest, HostToolsRunInTheInvocationsRootUnlessTheModelNamesOneInside) {
  const fs::path sub = project_ / "sub";
  const fs::path elsewhere = project_.parent_path() / "elsewhere";
  struct Case {
    std::optional<std::string> invocation_root;
    Json args;
    fs::path shown;
  };
  const Case cases[] = {
      {project_.string(), Json::object(), project_},
      // A root the model names inside the workspace roots is taken over the invocation's.
      {sub.string(), {{"workspace_root", project_.string()}}, project_},
      {project_.string(), {{"workspace_root", sub.string()}}, sub},
      {sub.string(), {{"workspace_root", elsewhere.string()}}, sub},
      // Without one, the model's is taken only inside the workspace roots; else the active
      // workspace's folder.
      {std::nullopt, {{"workspace_root", sub.string()}}, sub},
      {std::nullopt, {{"workspace_root", elsewhere.string()}}, project_},
      {std::nullopt, {{"workspaceRoot", "/"}}, project_},
      {std::nullopt, {{"root", (sub / ".." / "..").string()}}, project_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const Json result = run("zelk_context_get", c.args, c.invocation_root);
    EXPECT_EQ(result["success"], true);
    const std::string output = result["output"];
    EXPECT_EQ(output.substr(0, output.find('\n')), "Workspace: " + c.shown.string()) << output;
  }
}

TEST_F(EnvelopeHandlersTest, TerminalListAnswersTheHostToolsReply) {
  const Json result = run("zelk_terminal_list", Json::object(), project_.string());
  EXPECT_EQ(result["success"], true);
  const std::string output = result["output"];
  EXPECT_EQ(output.find("__zelk_host_tool_call"), std::string::npos) << output;
  EXPECT_EQ(output.find("not_supported"), std::string::npos) << output;
}

}  // namespace
}  // namespace zelk::host
