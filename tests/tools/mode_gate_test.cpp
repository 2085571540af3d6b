/*
 * Checks the grade a tool gets in a conversation mode: run freely, ask first, or refuse. A table
 * fixes the grades of chosen tools, then a walk over ALL_TOOLS ties the grades to the read-only
 * and mutating sets, so that a tool in neither set is covered too. The last test passes a mode
 * value outside the four.
 */
#include "tools/mode_gate.h"

#include <gtest/gtest.h>

namespace zelk::tools {
namespace {

using conversation::ConversationMode;
using enum ToolGrade;

// The order must match the grade columns of the table below, since the loop pairs kModes[m] with
// expected[m].
constexpr ConversationMode kModes[] = {ConversationMode::Chat, ConversationMode::Agent,
                                       ConversationMode::Plan, ConversationMode::Execute};

TEST(ModeGate, GradesByModeAsATable) {
  struct Case {
    ToolName tool;
    ToolGrade chat, agent, plan, execute;
  };
  // MeshStatus, InvokeSkill and UpdateGoal show the middle kind: Agent runs them without asking,
  // yet Plan refuses them because they are not read-only.
  const Case cases[] = {
      {ToolName::WriteFile, Confirm, Confirm, Forbidden, Safe},
      {ToolName::MeshStatus, Confirm, Safe, Forbidden, Safe},
      {ToolName::ReadFile, Safe, Safe, Safe, Safe},
      {ToolName::JudgeEval, Safe, Safe, Safe, Safe},
      {ToolName::BrowserCookiesClear, Confirm, Confirm, Forbidden, Safe},
      {ToolName::InvokeSkill, Confirm, Safe, Forbidden, Safe},
      {ToolName::UpdateGoal, Confirm, Safe, Forbidden, Safe},
      {ToolName::BrowserNavigate, Confirm, Confirm, Forbidden, Safe},
      // Each starts a server that a workspace's .mcp.json may name, as the tool call does.
      {ToolName::McpCallTool, Confirm, Confirm, Forbidden, Safe},
      {ToolName::McpResources, Confirm, Confirm, Forbidden, Safe},
      {ToolName::McpResourceRead, Confirm, Confirm, Forbidden, Safe},
      {ToolName::McpPrompts, Confirm, Confirm, Forbidden, Safe},
      {ToolName::McpPromptGet, Confirm, Confirm, Forbidden, Safe},
  };
  for (const Case& c : cases) {
    const ToolGrade expected[] = {c.chat, c.agent, c.plan, c.execute};
    for (std::size_t m = 0; m < 4; ++m) {
      EXPECT_EQ(tool_grade_for_mode(c.tool, kModes[m]), expected[m])
          << tool_name_as_str(c.tool) << " mode " << m;
    }
  }
}

TEST(ModeGate, SetsHaveTheirSizesAndReadOnlyToolsAreSafeEverywhere) {
  std::size_t read_only = 0;
  std::size_t mutating = 0;
  for (ToolName tool : ALL_TOOLS) {
    // The sets must not overlap, as a read-only tool is Safe in Agent mode and a mutating one
    // needs Confirm there.
    ASSERT_FALSE(is_read_only_tool(tool) && is_mutating_tool(tool));
    if (is_read_only_tool(tool)) {
      ++read_only;
      EXPECT_LE(tool_index(tool), 100u) << tool_name_as_str(tool);
      for (ConversationMode mode : kModes) EXPECT_EQ(tool_grade_for_mode(tool, mode), Safe);
    } else {
      // This branch takes in mutating tools and those in neither set. Agent is left out because it
      // is the mode that tells the two apart.
      EXPECT_EQ(tool_grade_for_mode(tool, ConversationMode::Plan), Forbidden);
      EXPECT_EQ(tool_grade_for_mode(tool, ConversationMode::Chat), Confirm);
      EXPECT_EQ(tool_grade_for_mode(tool, ConversationMode::Execute), Safe);
    }
    if (is_mutating_tool(tool)) {
      ++mutating;
      EXPECT_EQ(tool_grade_for_mode(tool, ConversationMode::Agent), Confirm);
    }
  }
  // Of the 130 tools, 43 and 47 leave 40 in neither set. Moving a tool between sets means changing
  // these numbers.
  EXPECT_EQ(read_only, 43u);
  EXPECT_EQ(mutating, 47u);
  EXPECT_EQ(tool_grade_text(Safe), "safe");
  EXPECT_EQ(tool_grade_text(Confirm), "confirm");
}

TEST(ModeGate, AModeOutsideTheFourRefusesEveryToolThatIsNotReadOnly) {
  const auto odd = static_cast<ConversationMode>(7);
  // An unknown mode is as strict as Plan: it refuses instead of asking.
  EXPECT_EQ(tool_grade_for_mode(ToolName::WriteFile, odd), Forbidden);
  EXPECT_EQ(tool_grade_for_mode(ToolName::ReadFile, odd), Safe);
}

}  // namespace
}  // namespace zelk::tools
