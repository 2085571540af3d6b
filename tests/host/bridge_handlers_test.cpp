// The bridges as start-up hands them to the turn engine: an approved browser, desktop or
// supervisor call reaches its bridge through the envelope dispatcher and ends as the
// bridge's answer, a failure while the subsystem behind it is not built.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "agent_state/state.h"
#include "core/service.h"
#include "host/envelope_handlers.h"
#include "services/host_services.h"
#include "support/temp_folder.h"
#include "turn/envelope_dispatch.h"

namespace zelk::host {
namespace {

using nlohmann::json;

class BridgeHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto services = std::make_shared<services::HostServices>(folder_.path());
    ctx_.core = std::make_shared<core::CoreService>(services);
    auto state = agent_state::open_agent_host_state(folder_.path() / "credentials");
    ASSERT_TRUE(state) << state.error();
    ctx_.state = *state;
    install_envelope_handlers(ctx_.hooks);
  }

  json run(const std::string& tool, const json& args) {
    auto& runner = *ctx_.state->tool_runner;
    auto prepared = runner.prepare_tool_invocation(tool, args.dump(), "c1", std::nullopt,
                                                   conversation::ConversationMode::Execute);
    EXPECT_TRUE(prepared) << prepared.error();
    if (!prepared) return {};
    auto result = turn::dispatch_tool_envelope(ctx_, prepared->id);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : json();
  }

  zelk::testing::TempFolder folder_;
  turn::TurnEngineContext ctx_;
};

TEST_F(BridgeHandlersTest, EachFamilyReachesItsOwnBridge) {
  struct Case {
    const char* tool;
    json args;
    bool success;
    std::string output;
  };
  const Case cases[] = {
      {"zelk_ui_click", {{"x", 1}}, false, "error: desktop_cu handler ignored `desktop_cu_click`"},
      {"zelk_ui_status", json::object(), false,
       "error: desktop_cu handler ignored `desktop_cu_status`"},
      {"zelk_browser_navigate",
       {{"url", "http://127.0.0.1:9/"}},
       false,
       "error: command not yet wired in zelk-host: zelk_browser_navigate"},
      {"zelk_supervisor_run",
       {{"goal", "ship"}},
       false,
       "error: command not yet wired in zelk-host: zelk_supervisor_run"},
      {"zelk_command_center_run", json::object(), false,
       "error: command not yet wired in zelk-host: zelk_command_center_run"},
      {"zelk_supervisor_status", json::object(), true,
       R"({"context_ready":false,"mode":"agent_chat_bridge","note":"Supervisor status via agent )"
       "tool \u2014 LLM is Agent Chat bridge; mesh workers deferred.\",\"ok\":true}"},
  };
  for (const auto& c : cases) {
    const json result = run(c.tool, c.args);
    EXPECT_EQ(result["success"], c.success) << c.tool;
    EXPECT_EQ(result["output"], c.output) << c.tool;
  }
}

}  // namespace
}  // namespace zelk::host
