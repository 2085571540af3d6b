// Tool arguments nested far past the reading limit, from a model reply and through the
// front end's prepare and approve: each call ends in an error, and the host lives on.
#include <gtest/gtest.h>

#include <string>

#include "e2e/tool_turn_fixture.h"
#include "support/sse_script.h"
#include "support/tool_results.h"

namespace zelk::testing {
namespace {

// About 200 KB: an envelope tool's arguments whose one member nests 100,000 levels.
std::string deep_arguments() {
  constexpr std::size_t kLevels = 100000;
  return R"({"id":"deep","content":)" + std::string(kLevels, '[') + std::string(kLevels, ']') + "}";
}

using DeepJsonE2E = ToolTurnE2E;

TEST_F(DeepJsonE2E, DeepEnvelopeArgumentsFromAModelReplyFailTheirCalls) {
  provider_.push(calls_reply({{"canvas", "zelk_canvas_upsert", deep_arguments()},
                              {"click", "zelk_browser_click", deep_arguments()}}));
  provider_.push(text_reply("done"));
  EXPECT_EQ(send("keep it", "execute")["reply"], "done");
  for (const char* call : {"canvas", "click"}) {
    const std::string told = tool_result_of(provider_, call);
    EXPECT_TRUE(told.starts_with("error")) << call << ": " << told.substr(0, 200);
  }
  EXPECT_TRUE(expect_ok(*host_, "agent_tool_pending").empty());
}

TEST_F(DeepJsonE2E, DeepEnvelopeArgumentsThroughPrepareAndApproveAnswerAnError) {
  const std::string arguments = deep_arguments();
  const Json prepared = host_->call("agent_tool_prepare", {{"tool_name", "zelk_canvas_upsert"},
                                                           {"arguments_json", arguments},
                                                           {"workspace_root", project_.string()},
                                                           {"mode", "agent"}});
  ASSERT_TRUE(prepared.contains("ok")) << "the host did not answer the prepare";
  // A reader that refuses the text at once answers here; otherwise the run does.
  if (prepared["ok"] == true) {
    const Json& call = prepared["result"];
    const Json approved =
        expect_ok(*host_, "agent_tool_approve",
                  {{"id", call["id"]}, {"param_fingerprint", call["param_fingerprint"]}});
    EXPECT_EQ(approved["success"], false) << approved.dump().substr(0, 300);
    EXPECT_TRUE(approved["output"].get<std::string>().starts_with("error"))
        << approved.dump().substr(0, 300);
  }
  // Still up and answering.
  EXPECT_TRUE(expect_ok(*host_, "agent_tool_pending").is_array());
}

}  // namespace
}  // namespace zelk::testing
