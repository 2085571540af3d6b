// Counting the calls that wait for approval, in all conversations or in one.
#include "agent_state/pending_approvals.h"

#include <gtest/gtest.h>

namespace zelk::agent_state {
namespace {

TEST(PendingApprovals, CountsAllOrThoseOfOneConversation) {
  tools::ToolRunner runner;
  const auto add = [&](std::optional<std::string> conversation) {
    auto call = runner.prepare_tool_invocation("zelk_write_file", "{}", std::move(conversation),
                                               std::nullopt, conversation::ConversationMode::Agent);
    EXPECT_TRUE(call);
    return call->id;
  };
  add("a");
  add("a");
  add(std::nullopt);
  const auto denied = add("b");
  ASSERT_TRUE(runner.deny_tool_invocation(denied));
  // A safe call is approved at once and does not wait.
  ASSERT_TRUE(runner.prepare_tool_invocation("zelk_read_file", "{}", "a", std::nullopt,
                                             conversation::ConversationMode::Agent));

  EXPECT_EQ(count_pending_approvals(runner, std::nullopt), 3u);
  EXPECT_EQ(count_pending_approvals(runner, ""), 3u);
  EXPECT_EQ(count_pending_approvals(runner, "a"), 2u);
  EXPECT_EQ(count_pending_approvals(runner, "A"), 0u);
  EXPECT_EQ(count_pending_approvals(runner, "b"), 0u);
}

}  // namespace
}  // namespace zelk::agent_state
