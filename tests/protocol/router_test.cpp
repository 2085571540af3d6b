// The command table, the module chain and the router that consults them in order.
#include "protocol/router.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace zelk::protocol {
namespace {

Handler answering(std::string text) {
  // Captures a copy of the text, so the handler can outlive the argument it was made from.
  return [text](const nlohmann::json&) -> Answer { return nlohmann::json(text); };
}

TEST(CommandTable, RefusesANameTakenTwiceAndKeepsTheFirstHandler) {
  CommandTable table;
  table.add("workspace_list", answering("first"));
  EXPECT_THROW(table.add("workspace_list", answering("second")), RegistrationError);
  ASSERT_NE(table.find("workspace_list"), nullptr);
  // The nullptr argument becomes a JSON null, which this handler ignores. The answer shows that
  // the refused add left the first handler in place.
  EXPECT_EQ((*table.find("workspace_list"))(nullptr), nlohmann::json("first"));
  EXPECT_EQ(table.find("Workspace_List"), nullptr);  // names are case-sensitive
}

TEST(ModuleChain, RefusesAnUnknownStopAndAStopAttachedTwice) {
  ModuleChain chain;
  auto decline = [](std::string_view, const nlohmann::json&) -> std::optional<Answer> {
    return std::nullopt;
  };
  // The stop name itself is refused here; the list of claimed names is empty, so it cannot be the
  // cause.
  EXPECT_THROW(chain.attach("no_such_stop", {}, decline), RegistrationError);
  chain.attach("ssh", {}, decline);
  EXPECT_THROW(chain.attach("ssh", {}, decline), RegistrationError);
  EXPECT_TRUE(chain.attached("ssh"));
  EXPECT_FALSE(chain.attached("mesh"));
}

TEST(ModuleChain, ANameHasOneOwnerAndARefusedStopAttachesNothing) {
  auto answering_stop = [](std::string text) {
    return [text](std::string_view, const nlohmann::json&) -> std::optional<Answer> {
      return nlohmann::json(text);
    };
  };
  struct Case {
    const char* why;
    std::vector<std::string> second_names;
  };
  for (const Case& c : {Case{"a name another stop claims", {"new_name", "taken"}},
                        Case{"a name listed twice by one stop", {"new_name", "new_name"}}}) {
    SCOPED_TRACE(c.why);
    Router router;
    // "automations" comes after "membership" in the chain: the order decides nothing.
    router.modules.attach("automations", {"taken"}, answering_stop("first"));
    // In both rows new_name comes first and is fine on its own, and the clash shows up at the
    // second entry. Attaching must therefore be all or nothing: new_name is not left claimed, and
    // membership can be attached again below.
    EXPECT_THROW(router.modules.attach("membership", c.second_names, answering_stop("second")),
                 RegistrationError);
    EXPECT_FALSE(router.modules.attached("membership"));
    EXPECT_FALSE(router.modules.claims("new_name"));
    EXPECT_EQ(router.route("taken", nullptr), nlohmann::json("first"));
    // The stop can still be attached with names of its own.
    router.modules.attach("membership", {"new_name"}, answering_stop("second"));
    EXPECT_EQ(router.route("new_name", nullptr), nlohmann::json("second"));
  }
}

TEST(Router, AStopIsOfferedOnlyItsOwnNamesAndADeclineEndsAsNotYetWired) {
  Router router;
  std::vector<std::string> offered;
  router.modules.attach("agent", {"agent_chat_send"},
                        [&](std::string_view cmd, const nlohmann::json&) -> std::optional<Answer> {
                          offered.emplace_back(cmd);
                          // No value means that the stop declines; the router then reports the
                          // command as not wired.
                          return std::nullopt;
                        });
  router.modules.attach("tasks", {"task_list"},
                        [](std::string_view cmd, const nlohmann::json&) -> std::optional<Answer> {
                          return nlohmann::json("from " + std::string(cmd));
                        });
  router.core.add("system_ping", answering("pong"));
  // Called after both the stops and the core table are filled, since it compares the two. It
  // passes here because no name is shared.
  router.refuse_names_claimed_twice();

  EXPECT_EQ(router.route("task_list", nullptr), nlohmann::json("from task_list"));
  EXPECT_EQ(router.route("system_ping", nullptr), nlohmann::json("pong"));
  // The two names reach the same error by different ways: the stop that claims agent_chat_send
  // declines it, and nothing_here has no owner.
  for (const char* cmd : {"agent_chat_send", "nothing_here"}) {
    const Answer missing = router.route(cmd, nullptr);
    ASSERT_FALSE(missing) << cmd;
    EXPECT_EQ(missing.error().text, "command not yet wired in zelk-host: " + std::string(cmd));
  }
  // Four commands were routed, but the agent stop saw just its own name.
  EXPECT_EQ(offered, std::vector<std::string>{"agent_chat_send"});
}

TEST(Router, RefusesANameAStopAndTheCoreTableBothClaim) {
  Router router;
  router.modules.attach("ssh", {"ssh_exec"},
                        [](std::string_view, const nlohmann::json&) -> std::optional<Answer> {
                          return std::nullopt;
                        });
  // This add succeeds although the stop already claims the name. The clash is found by the
  // separate check below.
  router.core.add("ssh_exec", answering("core"));
  try {
    router.refuse_names_claimed_twice();
    // Reached only if nothing was thrown; without it that case would pass unnoticed.
    ADD_FAILURE() << "a name with two owners was accepted";
  } catch (const RegistrationError& error) {
    EXPECT_STREQ(error.what(), "command claimed twice: ssh_exec");
  }
}

TEST(Router, ListsEveryNameOfTheStopsAndTheCoreTableInByteOrder) {
  Router router;
  auto decline = [](std::string_view, const nlohmann::json&) -> std::optional<Answer> {
    return std::nullopt;
  };
  router.modules.attach("mesh", {"mesh_status", "Mesh_upper"}, decline);
  router.modules.attach("ssh", {"ssh_exec"}, decline);
  router.core.add("system_ping", answering("pong"));
  router.core.add("a_first", answering("a"));
  // In byte order upper-case M comes before lower-case a, so Mesh_upper leads. The names were
  // registered in a different order, with the stops first.
  EXPECT_EQ(router.command_names(),
            (std::vector<std::string>{"Mesh_upper", "a_first", "mesh_status", "ssh_exec",
                                      "system_ping"}));
}

// A quick form answers only where the core table would: not for a name a stop claims, nor
// for a name without one, and never with an oversized id that route would refuse.
TEST(Router, AQuickFormAnswersOnlyWhereTheCoreTableWould) {
  Router router;
  router.core.add("terminal_write", answering("slow"));
  // Claimed by the core table and, below, by a stop. The test can set this up because it never
  // calls refuse_names_claimed_twice.
  router.core.add("task_list", answering("slow"));
  auto quick = [](const nlohmann::json&) -> QuickAnswer { return Answer(nlohmann::json("quick")); };
  router.core.add_quick("terminal_write", quick);
  // Needed for the check on task_list: without a quick form the empty result would prove nothing
  // about the stop.
  router.core.add_quick("task_list", quick);
  router.modules.attach("tasks", {"task_list"},
                        [](std::string_view, const nlohmann::json&) -> std::optional<Answer> {
                          return nlohmann::json("from tasks");
                        });

  auto answered = router.route_quick("terminal_write", nullptr);
  // A filled result is an answer, which may itself be a refusal; an empty one means that the quick
  // path does not apply.
  ASSERT_TRUE(answered);
  EXPECT_EQ(std::get<Answer>(*answered), nlohmann::json("quick"));
  EXPECT_FALSE(router.route_quick("task_list", nullptr));  // the stop answers it, on a task
  EXPECT_FALSE(router.route_quick("nothing_here", nullptr));

  // Far above the 4096 bytes allowed for an identifying argument such as surface.
  const nlohmann::json oversized = {{"surface", std::string(100000, 's')}};
  auto refused = router.route_quick("terminal_write", oversized);
  ASSERT_TRUE(refused);
  const Answer& quick_refusal = std::get<Answer>(*refused);
  // The expected text is taken from the slow route with the same arguments, so a difference
  // between the two paths fails here.
  const Answer slow_refusal = router.route("terminal_write", oversized);
  ASSERT_FALSE(quick_refusal);
  ASSERT_FALSE(slow_refusal);
  EXPECT_EQ(quick_refusal.error().text, slow_refusal.error().text);

  // A quick form is only ever a second form of a registered command, and only one.
  EXPECT_THROW(router.core.add_quick("unregistered", quick), RegistrationError);
  EXPECT_THROW(router.core.add_quick("terminal_write", quick), RegistrationError);
}

}  // namespace
}  // namespace zelk::protocol
