// The evidence of a conversation, counted from the newest of its calls in the tool runner.
#include "turn/conversation_evidence.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace zelk::turn {
namespace {

using conversation::ConversationMode;

class ConversationEvidence : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = agent_state::open_agent_host_state(folder_.path() / "credentials");
    ASSERT_TRUE(opened) << opened.error();
    state_ = *opened;
  }
  // A call of `tool` in `conversation` that ran with the given outcome.
  void ran(const std::string& conversation, const std::string& tool, bool success) {
    auto& runner = *state_->tool_runner;
    auto call = runner.prepare_tool_invocation(tool, R"({"command":"npm test"})", conversation,
                                               std::nullopt, ConversationMode::Execute);
    ASSERT_TRUE(call) << call.error();
    ASSERT_TRUE(runner.approve_tool_invocation(call->id, std::nullopt));
    ASSERT_TRUE(runner.claim_tool_invocation(call->id));
    ASSERT_TRUE(runner.finish_tool_invocation(call->id, {call->id, "out", success}, 1));
  }

  zelk::testing::TempFolder folder_;
  std::shared_ptr<agent_state::AgentHostState> state_;
};

TEST_F(ConversationEvidence, CountsOnlyTheConversationsNewestEightyCalls) {
  ran("c", "zelk_write_file", true);
  for (int i = 0; i < 79; ++i) ran("c", "zelk_terminal_exec", true);
  ran("other", "zelk_git_status", false);
  auto flags = conversation_evidence_flags(*state_, "c");
  EXPECT_EQ(flags.tool_count, 80u);
  EXPECT_EQ(flags.file_mutations, 1u);
  EXPECT_EQ(flags.terminal_runs, 79u);
  EXPECT_EQ(flags.test_like_terminal, 79u);
  EXPECT_EQ(flags.git_inspect, 0u);

  // One more call pushes the write out of the window.
  ran("c", "zelk_git_status", false);
  flags = conversation_evidence_flags(*state_, "c");
  EXPECT_EQ(flags.tool_count, 80u);
  EXPECT_EQ(flags.file_mutations, 0u);
  EXPECT_EQ(flags.git_inspect, 1u);
  EXPECT_EQ(flags.failed_tools, 1u);
  EXPECT_EQ(conversation_evidence_flags(*state_, "none"), conversation::EvidenceFlags{});
}

}  // namespace
}  // namespace zelk::turn
