// The command table, the module chain and the router that consults them in order.
#include "protocol/router.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace zelk::protocol {
namespace {

Handler answering(std::string text) {
  return [text](const nlohmann::json&) -> Answer { return nlohmann::json(text); };
}

TEST(CommandTable, RefusesANameTakenTwiceAndKeepsTheFirstHandler) {
  CommandTable table;
  table.add("workspace_list", answering("first"));
  EXPECT_THROW(table.add("workspace_list", answering("second")), RegistrationError);
  ASSERT_NE(table.find("workspace_list"), nullptr);
  EXPECT_EQ((*table.find("workspace_list"))(nullptr), nlohmann::json("first"));
  EXPECT_EQ(table.find("Workspace_List"), nullptr);  // names are case-sensitive
}

TEST(ModuleChain, RefusesAnUnknownStopAndAStopAttachedTwice) {
  ModuleChain chain;
  auto decline = [](std::string_view, const nlohmann::json&) -> std::optional<Answer> {
    return std::nullopt;
  };
  EXPECT_THROW(chain.attach("no_such_stop", {}, decline), RegistrationError);
  chain.attach("ssh", {}, decline);
  EXPECT_THROW(chain.attach("ssh", {}, decline), RegistrationError);
  EXPECT_TRUE(chain.attached("ssh"));
  EXPECT_FALSE(chain.attached("mesh"));
}

TEST(Router, AStopIsOfferedItsOwnNamesAndOneThatDeclinesPassesThemOn) {
  Router router;
  std::vector<std::string> offered;
  // "agent" comes first in the chain and declines everything it is offered.
  router.modules.attach("agent", {"task_list", "system_ping"},
                        [&](std::string_view cmd, const nlohmann::json&) -> std::optional<Answer> {
                          offered.emplace_back(cmd);
                          return std::nullopt;
                        });
  // "tasks" comes later and owns one name.
  router.modules.attach("tasks", {"task_list"},
                        [](std::string_view cmd, const nlohmann::json&) -> std::optional<Answer> {
                          if (cmd == "task_list") return nlohmann::json("from tasks");
                          return std::nullopt;
                        });
  router.core.add("task_list", answering("from core"));
  router.core.add("system_ping", answering("pong"));

  EXPECT_EQ(router.route("task_list", nullptr), nlohmann::json("from tasks"));
  EXPECT_EQ(router.route("system_ping", nullptr), nlohmann::json("pong"));
  const Answer missing = router.route("nothing_here", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "command not yet wired in zelk-host: nothing_here");
  // A name the stop does not claim never reaches it.
  EXPECT_EQ(offered, (std::vector<std::string>{"task_list", "system_ping"}));
}

TEST(Router, AnEarlierStopWinsOverALaterOneAndOverTheCoreTable) {
  Router router;
  router.modules.attach("automations", {"x"},
                        [](std::string_view, const nlohmann::json&) -> std::optional<Answer> {
                          return nlohmann::json("late");
                        });
  router.modules.attach("membership", {"x"},
                        [](std::string_view, const nlohmann::json&) -> std::optional<Answer> {
                          return nlohmann::json("early");
                        });
  router.core.add("x", answering("core"));
  EXPECT_EQ(router.route("x", nullptr), nlohmann::json("early"));
}

TEST(Router, ListsEveryNameOfTheStopsAndTheCoreTableOnce) {
  Router router;
  auto decline = [](std::string_view, const nlohmann::json&) -> std::optional<Answer> {
    return std::nullopt;
  };
  router.modules.attach("mesh", {"mesh_status", "shared"}, decline);
  router.modules.attach("ssh", {"ssh_exec", "shared"}, decline);
  router.core.add("system_ping", answering("pong"));
  router.core.add("shared", answering("core"));
  EXPECT_EQ(router.command_names(),
            (std::vector<std::string>{"mesh_status", "shared", "ssh_exec", "system_ping"}));
}

// A quick form answers only where the core table would: not for a name a stop claims, nor
// for a name without one, and never with an oversized id that route would refuse.
TEST(Router, AQuickFormAnswersOnlyWhereTheCoreTableWould) {
  Router router;
  router.core.add("terminal_write", answering("slow"));
  router.core.add("task_list", answering("slow"));
  auto quick = [](const nlohmann::json&) -> QuickAnswer { return Answer(nlohmann::json("quick")); };
  router.core.add_quick("terminal_write", quick);
  router.core.add_quick("task_list", quick);
  router.modules.attach("tasks", {"task_list"},
                        [](std::string_view, const nlohmann::json&) -> std::optional<Answer> {
                          return nlohmann::json("from tasks");
                        });

  auto answered = router.route_quick("terminal_write", nullptr);
  ASSERT_TRUE(answered);
  EXPECT_EQ(std::get<Answer>(*answered), nlohmann::json("quick"));
  EXPECT_FALSE(router.route_quick("task_list", nullptr));  // the stop answers it, on a task
  EXPECT_FALSE(router.route_quick("nothing_here", nullptr));

  const nlohmann::json oversized = {{"surface", std::string(100000, 's')}};
  auto refused = router.route_quick("terminal_write", oversized);
  ASSERT_TRUE(refused);
  const Answer& quick_refusal = std::get<Answer>(*refused);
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
