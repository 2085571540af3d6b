// Task hints, the intent line and the repair block, from the message to the text the model
// is given.
#include "turn/task_hints.h"

#include <gtest/gtest.h>

namespace zelk::turn {
namespace {

using Hints = std::vector<std::string>;

// Vectors are compared whole, so the order of hints and constraints counts as well as their
// presence.
TEST(TaskHints, HintsFollowTheMessage) {
  struct Case {
    std::string message;
    Hints hints;
    Hints constraints;
  };
  const std::vector<Case> cases = {
      {"Refactor the login page layout",
       {"zelk_browser_snapshot", "zelk_list_files", "zelk_read_file", "zelk_search_files"},
       {"Scout (list/search/read) before multi-file mutate",
        "Leave browser or test evidence before claiming done"}},
      {"Search the docs for the config key", {"zelk_web_search"}, {}},
      {"帮我搜索一下", {"zelk_web_search"}, {}},
      {"Fix the build",
       {"zelk_browser_snapshot"},
       {"Leave browser or test evidence before claiming done"}},
      {"hello there", {}, {}},
  };
  for (const auto& c : cases) {
    const auto ir = build_task_hints(c.message, true);
    // Holds for "hello there" too: the flag does not depend on finding a hint.
    EXPECT_TRUE(ir.need_tools) << c.message;
    EXPECT_EQ(ir.tool_hints, c.hints) << c.message;
    EXPECT_EQ(ir.constraints, c.constraints) << c.message;
    // An IR built from a fresh message is no repair, so it gives no repair block.
    EXPECT_FALSE(build_ir_repair_block(ir)) << c.message;
  }
  // With the second argument false the message is not looked at for hints: "Refactor" leaves a
  // default IR, though it brings four hints above.
  EXPECT_EQ(build_task_hints("Refactor everything", false), conversation::ClientIR{});
}

TEST(TaskHints, GoalKeepsTwoHundredCharacters) {
  std::string message;
  for (int i = 0; i < 250; ++i) message += "é";
  const auto ir = build_task_hints(message, true);
  // The message is 250 characters in 500 bytes. A limit counted in bytes would leave 200 here, and
  // could cut a character in half elsewhere.
  EXPECT_EQ(ir.goal.size(), 400u);  // 200 two-byte characters
}

TEST(TaskHints, IntentLine) {
  // The space at the end separates the tools from the constraints. It stays when there are no
  // constraints, as here, and the next case shows what follows it.
  EXPECT_EQ(build_intent_line(build_task_hints("Search the docs for the config key", true)),
            "[zelk.ir.intent] Prefer tools: zelk_web_search. ");
  EXPECT_EQ(build_intent_line(build_task_hints("Fix the build", true)),
            "[zelk.ir.intent] Prefer tools: zelk_browser_snapshot. Leave browser or test "
            "evidence before claiming done");
  // Neither hints nor constraints means no line at all, not a bare prefix.
  EXPECT_FALSE(build_intent_line(build_task_hints("hello there", true)));
}

TEST(TaskHints, RepairAfterFailedTools) {
  // A failed edit brings the "REQUIRED next action" line, which makes the model read before it
  // writes again.
  EXPECT_EQ(build_ir_repair_block(build_tool_repair_prompt({"zelk_edit_file"}, {})),
            "[zelk.ir.repair]\n"
            "Previous tool call(s) failed. Do not repeat the same arguments.\n"
            "REQUIRED next action: call zelk_read_file (or zelk_list_files / zelk_search_files) "
            "before any write/edit.\n"
            "Preferred tools: zelk_read_file\n"
            "- Do not claim done without re-running a verify tool");
  // One name that holds both words, in mixed case, brings both hints, with the read tool first.
  const auto both = build_tool_repair_prompt({"WRITE_terminal"}, {});
  EXPECT_EQ(both.tool_hints, (Hints{"zelk_read_file", "zelk_terminal_exec"}));
  EXPECT_TRUE(both.is_repair);

  Hints paths;
  for (int i = 0; i < 10; ++i) paths.push_back("p" + std::to_string(i));
  // A failed terminal call alone does not force a read, so the block below has no "REQUIRED" line.
  auto ir = build_tool_repair_prompt({"zelk_terminal_exec"}, paths);
  // Two limits apply in turn: ten paths are cut to eight when the IR is built, and the block
  // prints six of those.
  EXPECT_EQ(ir.files.size(), 8u);
  EXPECT_FALSE(ir.force_read_first);
  // Seven constraints are set by hand to go past the limit of the block, which prints the first
  // four.
  ir.constraints = {"c1", "c2", "c3", "c4", "c5", "c6", "c7"};
  EXPECT_EQ(*build_ir_repair_block(ir),
            "[zelk.ir.repair]\n"
            "Previous tool call(s) failed. Do not repeat the same arguments.\n"
            "Preferred tools: zelk_terminal_exec\n"
            "Candidate paths: p0, p1, p2, p3, p4, p5\n"
            "- c1\n- c2\n- c3\n- c4");
}

}  // namespace
}  // namespace zelk::turn
