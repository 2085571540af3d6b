// The bridges as start-up hands them to the turn engine: an approved browser, desktop or
// supervisor call reaches its bridge through the envelope dispatcher and ends as the
// bridge's own answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "dispatch_fixture.h"

namespace zelk::host {
namespace {

using Json = nlohmann::json;

class BridgeHandlersTest : public DispatchTest {
 protected:
  Json run(const std::string& tool, const Json& args) {
    return run_call(tool, args, std::nullopt, conversation::ConversationMode::Execute);
  }
};

TEST_F(BridgeHandlersTest, EachFamilyReachesItsOwnBridge) {
  struct Case {
    const char* tool;
    Json args;
    bool success;
    std::string output_start;  // what only that bridge answers
  };
  const Case cases[] = {
      // The desktop starts fail-closed: its gate refuses the act, its status says why.
      {"zelk_ui_click", {{"x", 1}}, false, "error: desktop_cu disabled"},
      {"zelk_ui_status", Json::object(), true, R"({"act_available":false,)"},
      // The browser bridge really fetches, and nothing listens on the discard port.
      {"zelk_browser_navigate",
       {{"url", "http://127.0.0.1:9/"}},
       false,
       "error: Navigation error: HTTP request failed: "},
      {"zelk_supervisor_status", Json::object(), true,
       R"({"context_ready":false,"mode":"agent_chat_bridge","note":"Supervisor status via agent )"
       "tool \u2014 LLM is Agent Chat bridge; mesh workers deferred.\",\"ok\":true}"},
  };
  for (const auto& c : cases) {
    const Json result = run(c.tool, c.args);
    EXPECT_EQ(result["success"], c.success) << c.tool;
    EXPECT_TRUE(result["output"].get<std::string>().starts_with(c.output_start))
        << c.tool << ": " << result["output"];
  }
  // The supervisor runs start the host's autonomy pipeline.
  const Json run_result = run("zelk_supervisor_run", {{"goal", "ship"}});
  EXPECT_EQ(run_result["success"], true);
  EXPECT_EQ(Json::parse(run_result["output"].get<std::string>())["goal"], "ship");
  const Json center = run("zelk_command_center_run", Json::object());
  EXPECT_EQ(center["success"], true);
  EXPECT_EQ(Json::parse(center["output"].get<std::string>())["mode"], "command_center_local");
}

}  // namespace
}  // namespace zelk::host
