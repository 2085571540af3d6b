// A child agent's permissions: capped by its role and its parent, never raised.
#include <gtest/gtest.h>

#include "agent_fixture.h"

namespace zelk::agent::testing {
namespace {

// Takes mode, approval, access in that order, which is not the order of the keys. The comparison
// of two JSON objects does not depend on key order.
json perms(const char* mode, const char* approval, const char* access) {
  return {{"access", access}, {"approval", approval}, {"mode", mode}};
}

TEST_F(AgentWithoutStore, PermissionResolveCases) {
  // parent is what the command must read from the arguments, after defaults and other spellings;
  // resolved is what the child gets once role and request have lowered it.
  struct Case {
    json args;
    std::string role;
    json parent;
    json resolved;
  };
  // Missing or unreadable keys fall back to these values, and so does a call with null arguments.
  const json agent_confirm_ws = perms("agent", "confirm", "workspace");
  // Explore brings execute, auto, full down to plan, confirm, workspace. Verify lowers execute to
  // agent and full to workspace but keeps auto; a chat parent stays at chat, as the cap does not
  // lift it. An unknown role such as "reviewer" becomes general, which adds no cap. Both nested
  // and flat parent keys are read, in several spellings.
  const Case cases[] = {
      {nullptr, "general", agent_confirm_ws, agent_confirm_ws},
      {{{"role", "EXPLORE"},
        {"parent_mode", "execute"},
        {"parentApproval", "auto"},
        {"parent_access", "full"}},
       "explore",
       perms("execute", "auto", "full"),
       perms("plan", "confirm", "workspace")},
      {{{"role", "verify"},
        {"parent", {{"mode", "execute"}, {"approval", "automatic"}, {"access", "full_access"}}}},
       "verify",
       perms("execute", "auto", "full"),
       perms("agent", "auto", "workspace")},
      {{{"role", "verify"},
        {"parent", {{"mode", "chat"}, {"approval", "auto"}, {"access", "full"}}}},
       "verify",
       perms("chat", "auto", "full"),
       perms("chat", "auto", "workspace")},
      {{{"subagent_role", "Custom"}, {"parent", {{"mode", "plan"}}}},
       "custom",
       perms("plan", "confirm", "workspace"),
       perms("plan", "confirm", "workspace")},
      // A parent that is no object has none of the keys; the keys beside it are ignored.
      {{{"parent", "plan"}, {"parent_mode", "execute"}},
       "general",
       agent_confirm_ws,
       agent_confirm_ws},
      // approval true blocks the fallback; approval_policy alone is read.
      {{{"parent", {{"approval", true}, {"approval_policy", "auto"}}}},
       "general",
       agent_confirm_ws,
       agent_confirm_ws},
      {{{"parent", {{"approval_policy", "AUTO"}, {"access_scope", "full"}}}},
       "general",
       perms("agent", "auto", "full"),
       perms("agent", "auto", "full")},
      {{{"role", "reviewer"}}, "general", agent_confirm_ws, agent_confirm_ws},
      {{{"role", 3}, {"subagent_role", "explore"}},
       "explore",
       agent_confirm_ws,
       perms("plan", "confirm", "workspace")},
      // A request asks for less, never more; its missing keys take the lowest defaults.
      {{{"parent", {{"mode", "agent"}, {"approval", "auto"}, {"access", "full"}}},
        {"requested", {{"mode", "execute"}, {"approval", "auto"}, {"access", "full"}}}},
       "general",
       perms("agent", "auto", "full"),
       perms("agent", "auto", "full")},
      {{{"parent", {{"mode", "agent"}, {"approval", "auto"}, {"access", "full"}}},
        {"requested", {{"mode", "plan"}}}},
       "general",
       perms("agent", "auto", "full"),
       perms("plan", "confirm", "workspace")},
      {{{"parent", {{"mode", "execute"}, {"approval", "auto"}, {"access", "full"}}},
        {"requested", json::object()}},
       "general",
       perms("execute", "auto", "full"),
       agent_confirm_ws},
  };
  for (const auto& c : cases) {
    // parent and resolved are checked apart, so a failure shows whether reading the arguments or
    // capping them went wrong; the streamed arguments name the case.
    const json answer = ok("agent_permission_resolve", c.args);
    EXPECT_EQ(answer["role"], c.role) << c.args;
    EXPECT_EQ(answer["parent"], c.parent) << c.args;
    EXPECT_EQ(answer["resolved"], c.resolved) << c.args;
    // Stays false even for the case that requests execute under an agent parent: the request is
    // cut down and not refused.
    EXPECT_EQ(answer["elevated"], false);
    EXPECT_EQ(answer["note"],
              "Child may only inherit or lower parent permissions (Explore≤Plan, "
              "Verify≤Auto+Agent, General inherits).");
  }
}

}  // namespace
}  // namespace zelk::agent::testing
