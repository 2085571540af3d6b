// The refusals of zelk_spawn_subagent, which come before any child turn is prepared.
#include "host_tools/subagent_spawn.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "turn/engine.h"

namespace zelk::host_tools {
namespace {

// Each row gets one check further than the kind of row before it: JSON, marker, name, prompt, then
// the output stream.
TEST(SubagentSpawn, RefusesMalformedEnvelopesBeforeAnyTurn) {
  // No services at all: a refusal must not need one.
  turn::TurnEngineContext ctx{nullptr, nullptr, nullptr, {}};
  // The marker must be the boolean true, so the string "true" is refused like an absent one. The
  // name is trimmed before it is tested, and the prompt must be a string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{not json", "subagent envelope not valid JSON"},
      {R"({"__zelk_spawn_subagent": "true", "name": "n", "prompt": "p"})",
       "subagent envelope missing marker"},
      {R"({"name": "n", "prompt": "p"})", "subagent envelope missing marker"},
      {R"({"__zelk_spawn_subagent": true, "name": "  ", "prompt": "p"})", "missing subagent name"},
      {R"({"__zelk_spawn_subagent": true, "name": "n", "prompt": 3})", "missing prompt"},
      {R"({"__zelk_spawn_subagent": true, "name": "n", "prompt": "p"})",
       "subagent delegation needs a live output stream (not available on this path)"},
  };
  for (const auto& [envelope, error] : cases) {
    auto reply = spawn_subagent(ctx, {envelope, std::nullopt, std::nullopt});
    ASSERT_FALSE(reply) << envelope;
    EXPECT_EQ(reply.error(), error) << envelope;
  }
  // Unlike the rows above, this refusal is a successful reply with the error inside its JSON. It
  // comes before the stream check, since this context has no stream either. " WorkTree " matches
  // because case and outer spaces are ignored.
  auto tree = spawn_subagent(
      ctx,
      {R"({"__zelk_spawn_subagent": true, "name": "n", "prompt": "p", "isolation": " WorkTree "})",
       std::nullopt, std::nullopt});
  ASSERT_TRUE(tree);
  EXPECT_EQ(nlohmann::json::parse(*tree)["error"], "worktree_isolation_unsupported");
}

}  // namespace
}  // namespace zelk::host_tools
