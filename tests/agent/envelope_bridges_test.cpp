// The browser, desktop and supervisor bridges: which outputs they act on, the names they
// accept, and their answers (the desktop one while the subsystem behind it is not built).
#include "agent/envelope_bridges.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "agent_fixture.h"
#include "core/workspace_ops.h"
#include "support/core_store.h"
#include "wiring/autonomy.h"

namespace zelk::agent::testing {
namespace {

json envelope(const char* marker, const json& tool = nullptr) {
  json e = {{marker, true}, {"args", {{"x", 1}}}};
  if (!tool.is_null()) e["tool"] = tool;
  return e;
}

TEST_F(AgentTest, BridgesLeaveAloneOutputsThatAreNotTheirToolsEnvelopes) {
  const std::string browser = envelope("__zelk_browser_call", "zelk_browser_click").dump();
  struct Case {
    const char* tool;
    std::string output;
  };
  const Case cases[] = {
      // A file or a page holding an envelope is still only that tool's output.
      {"zelk_read_file", browser},
      {"zelk_web_search", envelope("__zelk_supervisor_call").dump()},
      {"zelk_terminal_read", envelope("__zelk_desktop_cu_call").dump()},
      {"not_a_tool", browser},
      {"zelk_browser_click", "see __zelk_browser_call in the docs"},
      {"zelk_browser_click", R"({"__zelk_browser_call":"true"})"},
      {"zelk_browser_click", R"([{"__zelk_browser_call":true}])"},
      {"zelk_browser_click", "\n\n  see __zelk_browser_call  \n"},
      {"zelk_ui_click", R"({"__zelk_desktop_cu_call":false,"tool":"zelk_ui_click"})"},
      {"zelk_supervisor_run", R"({"__zelk_supervisor_call":true,"tool":"x"} trailing)"},
      // Another family's envelope from a tool of this family.
      {"zelk_ui_click", browser},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(forward_browser_call(c.tool, c.output), c.output) << c.tool << " " << c.output;
    EXPECT_EQ(forward_desktop_cu_call(*ctx_.core, c.tool, c.output), c.output) << c.tool;
    EXPECT_EQ(forward_supervisor_call(*ctx_.core, c.tool, c.output), c.output) << c.tool;
  }
}

TEST_F(AgentTest, BrowserCallsRunTheAgentBrowserTool) {
  // Without a page there is nothing to click; the tool's error comes back marked.
  EXPECT_EQ(forward_browser_call("zelk_browser_click",
                                 envelope("__zelk_browser_call", "zelk_browser_click").dump()),
            "error: selector required");
  // Leading blank lines are allowed, and no tool means navigation.
  EXPECT_EQ(forward_browser_call("zelk_browser_navigate",
                                 "\n\n" + envelope("__zelk_browser_call").dump() + "\n"),
            "error: url required");
  // A reserved host answers without the network: the tool's text comes back as it is.
  json navigate = envelope("__zelk_browser_call", "zelk_browser_navigate");
  navigate["args"] = {{"url", "http://docs.example/"}};
  EXPECT_EQ(forward_browser_call("zelk_browser_navigate", navigate.dump()),
            "navigated to http://docs.example/ (http://docs.example/) [agent HTTP bridge]");
}

TEST_F(AgentTest, DesktopBridgeRunsTheNamedMethodOrRefusesTheName) {
  struct Case {
    json tool;
    std::string output_start;
  };
  const std::string disabled = "error: desktop_cu disabled";
  const Case cases[] = {
      {"zelk_ui_click", disabled},
      {"ui_click", disabled},
      {"desktop_cu_click", disabled},
      {"zelk_ui_find_roots", disabled},
      // No tool (or no text) asks for the status, which reports the fail-closed policy.
      {nullptr, R"({"act_available":false,)"},
      {7, R"({"act_available":false,)"},
      {"Zelk_ui_click", "error: unknown desktop cu tool `Zelk_ui_click` (expected zelk_ui_*)"},
      {"desktop_cu_set", "error: unknown desktop cu tool `desktop_cu_set` (expected zelk_ui_*)"},
      {"zelk_ui_probe", "error: unknown desktop cu tool `zelk_ui_probe` (expected zelk_ui_*)"},
  };
  for (const auto& c : cases) {
    json e = envelope("__zelk_desktop_cu_call");
    if (!c.tool.is_null()) e["tool"] = c.tool;
    const std::string output = forward_desktop_cu_call(*ctx_.core, "zelk_ui_click", e.dump());
    EXPECT_TRUE(output.starts_with(c.output_start)) << c.tool << ": " << output;
  }
}

// With the workspace tables, so workspaces can be made.
class WithWorkspaces : public AgentWithoutStore {
 protected:
  void SetUp() override {
    AgentWithoutStore::SetUp();
    ASSERT_TRUE(zelk::testing::attach_core_store(*services_, folder_.path()));
  }
};

TEST_F(WithWorkspaces, SupervisorStatusReportsWhetherAWorkspaceIsActive) {
  const std::string status = envelope("__zelk_supervisor_call").dump();
  const std::string note =
      "Supervisor status via agent tool \u2014 LLM is Agent Chat bridge; mesh workers deferred.";
  EXPECT_EQ(
      json::parse(forward_supervisor_call(*ctx_.core, "zelk_supervisor_status", status)),
      (json{
          {"ok", true}, {"mode", "agent_chat_bridge"}, {"context_ready", false}, {"note", note}}));

  const auto project = folder_.path() / "project";
  std::filesystem::create_directories(project);
  auto created = core::create_workspace(*ctx_.core, "w", project.string());
  ASSERT_TRUE(created) << created.error();
  ASSERT_TRUE(core::select_workspace(*ctx_.core, created->handle));
  EXPECT_EQ(json::parse(forward_supervisor_call(*ctx_.core, "zelk_supervisor_status",
                                                status))["context_ready"],
            true);
}

TEST_F(AgentTest, SupervisorRunsStartTheAutonomyPipeline) {
  auto run = [&](const char* tool, const json& args) {
    json e = {{"__zelk_supervisor_call", true}, {"tool", tool}, {"args", args}};
    return forward_supervisor_call(*ctx_.core, "zelk_supervisor_run", e.dump());
  };
  // The first present key decides: a goal that is no text falls back even beside an input.
  const struct {
    const char* tool;
    json args;
    const char* goal;
  } runs[] = {
      {"zelk_supervisor_run", {{"goal", "  ship the fix  "}}, "ship the fix"},
      {"supervisor_run", {{"input", "from input"}}, "from input"},
      {"supervisor_run", {{"prompt", "from prompt"}}, "from prompt"},
      {"supervisor_run", {{"goal", 5}, {"input", "ignored"}}, "Assist current workspace"},
      {"supervisor_run", "not an object", "Assist current workspace"},
  };
  for (const auto& c : runs) {
    json status = json::parse(run(c.tool, c.args));
    EXPECT_EQ(status["status"], "running") << c.goal;
    EXPECT_EQ(status["goal"], c.goal);
    EXPECT_EQ(wiring::process_autonomy_pipeline().status()->at("goal"), c.goal);
  }

  json center = json::parse(run("zelk_command_center_run", {{"prompt", "not read"}}));
  EXPECT_EQ(center["mode"], "command_center_local");
  EXPECT_EQ(center["ok"], true);
  EXPECT_EQ(center["autonomy"]["goal"], "Command center: coordinate local agents");
  EXPECT_EQ(center["note"],
            "Command center on Win maps to local autonomy start + mesh loop (no multi-host "
            "federation).");

  // A refused start is the tool's failure and leaves the running pipeline alone.
  EXPECT_EQ(run("supervisor_run", {{"goal", " "}}), "error: goal cannot be empty");
  EXPECT_EQ(run("command_center_run", {{"input", ""}}), "error: goal cannot be empty");
  EXPECT_EQ(wiring::process_autonomy_pipeline().status()->at("goal"),
            "Command center: coordinate local agents");
  EXPECT_EQ(run("Supervisor_run", json::object()),
            "error: unknown supervisor tool `Supervisor_run`");
}

}  // namespace
}  // namespace zelk::agent::testing
