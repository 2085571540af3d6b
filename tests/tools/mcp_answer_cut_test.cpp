// An MCP call's answer cut to the cap: log lines go first, oldest first, and the result is cut
// only when it alone passes the cap; the answer stays JSON either way.
#include "tools/mcp_answer_cut.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::testing {
namespace {

using Json = nlohmann::json;

Json answer_with(const Json& result, std::size_t log_lines) {
  Json logs = Json::array();
  for (std::size_t i = 0; i < log_lines; ++i) logs.push_back("line " + std::to_string(i));
  return Json{{"logs", logs}, {"ok", true}, {"result", result}, {"server_id", "s"},
              {"tool_name", "t"}};
}

TEST(McpAnswerCut, LogLinesGoBeforeTheResult) {
  constexpr std::size_t kCap = 4096;
  // A result that fits alone, with far more log lines than room: the newest stay.
  const Json result = {{"text", std::string(3000, 'r')}};
  const std::string cut = tools::cut_mcp_call_answer(answer_with(result, 1000).dump(), kCap);
  ASSERT_LE(cut.size(), kCap);
  const Json kept = Json::parse(cut);
  EXPECT_EQ(kept["result"], result);
  const auto& logs = kept["logs"];
  ASSERT_GT(logs.size(), 2u);
  EXPECT_EQ(logs.back(), "line 999");
  const std::size_t left_out = 1000 - (logs.size() - 1);
  EXPECT_EQ(logs[0], "\u2026 " + std::to_string(left_out) + " log lines left out");
  EXPECT_EQ(logs[1], "line " + std::to_string(left_out));

  // A result past the cap alone: no log line stays, and the result's text is cut with the
  // marker, even when escaping makes it longer inside the answer.
  for (const std::string& text : {std::string(10000, 'r'), std::string(10000, '"')}) {
    const std::string over =
        tools::cut_mcp_call_answer(answer_with({{"text", text}}, 50).dump(), kCap);
    ASSERT_LE(over.size(), kCap);
    const Json parsed = Json::parse(over);
    EXPECT_EQ(parsed["logs"], Json::array({"\u2026 50 log lines left out"}));
    ASSERT_TRUE(parsed["result"].is_string());
    EXPECT_TRUE(parsed["result"].get<std::string>().ends_with("\n\u2026[truncated]"));
    EXPECT_EQ(parsed["server_id"], "s");
  }

  // What fits, and what is no call's answer, is cut as any tool output.
  const std::string small = answer_with("ok", 3).dump();
  EXPECT_EQ(tools::cut_mcp_call_answer(small, kCap), small);
  const std::string plain(5000, 'p');
  EXPECT_EQ(tools::cut_mcp_call_answer(plain, kCap),
            std::string(kCap, 'p') + "\n\u2026[truncated]");
}

}  // namespace
}  // namespace zelk::testing
