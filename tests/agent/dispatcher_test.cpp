// The agent stop's name table: exact names, each once; a name that is not one of them, or
// whose handler is not built yet, goes on along the chain.
#include "agent/dispatcher.h"

#include <gtest/gtest.h>

#include <set>

#include "agent/commands.h"
#include "agent_fixture.h"

namespace zelk::agent::testing {
namespace {

TEST(AgentDispatcher, KnowsEachNameOnce) {
  std::set<std::string_view> names;
  for (const auto& command : agent_commands()) {
    EXPECT_FALSE(command.name.empty());
    names.insert(command.name);
  }
  EXPECT_EQ(names.size(), agent_commands().size());
}

TEST_F(AgentWithoutStore, OnlyExactNamesAreHandled) {
  for (const char* near :
       {"agent_chat", "AGENT_CHAT_PROVIDERS", "agent_chat_providers ", " agent_chat_providers",
        "AGENT_CONVERSATIONS", "credential", "agent_chat_providersx"}) {
    EXPECT_FALSE(dispatch_agent_command(near, nullptr, ctx_)) << near;
  }
  EXPECT_TRUE(dispatch_agent_command("agent_chat_providers", nullptr, ctx_));
}

TEST_F(AgentWithoutStore, DeclinedNamesReachTheNotYetWiredAnswer) {
  protocol::Router router;
  register_commands(router, std::make_shared<AgentContext>(ctx_));
  for (const auto& command : agent_commands()) {
    if (command.handler && command.needs == Needs::Nothing) continue;
    auto answer = router.route(command.name, {{"id", "x"}});
    ASSERT_FALSE(answer) << command.name;
    EXPECT_EQ(answer.error().text,
              "command not yet wired in zelk-host: " + std::string(command.name));
  }
  // A name of ours with a handler is answered at the first stop.
  EXPECT_TRUE(router.route("credential_list", nullptr));
}

}  // namespace
}  // namespace zelk::agent::testing
