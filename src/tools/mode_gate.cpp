/*
 * Grades a tool for a conversation mode. Two lists of indexes are turned at compile time into one
 * table that marks each tool read-only, mutating or other, and the grade follows from that mark
 * and the mode. Tools that start an MCP server are a special case in Agent mode.
 */
#include "tools/mode_gate.h"

#include <array>

namespace zelk::tools {
namespace {

using conversation::ConversationMode;

enum class Set : unsigned char { Other, ReadOnly, Mutating };

// The numbers are tool_index values, so a change in that numbering means changing both lists. A
// tool in neither list stays Other, and an index past the table stops the build, since kSets is
// computed at compile time.
constexpr std::array<Set, kToolCount> sets() {
  constexpr int kReadOnly[] = {0,  3,  4,  5,  9,  15, 16, 17, 21, 22, 23, 25, 31, 33, 35,
                               36, 37, 38, 39, 40, 41, 42, 43, 68, 71, 74, 75, 77, 78, 79,
                               80, 82, 83, 84, 85, 86, 87, 88, 89, 93, 98, 99, 100};
  constexpr int kMutating[] = {1,  2,  6,  7,  8,  10, 11, 12, 13, 14,  18,  19,  20,  24,  26, 27,
                               28, 29, 30, 32, 34, 48, 49, 50, 53, 55,  58,  59,  62,  64,  65, 67,
                               69, 70, 72, 73, 76, 81, 90, 91, 92, 101, 109, 112, 114, 121, 129};
  std::array<Set, kToolCount> out{};
  for (int i : kReadOnly) out[static_cast<std::size_t>(i)] = Set::ReadOnly;
  for (int i : kMutating) out[static_cast<std::size_t>(i)] = Set::Mutating;
  return out;
}

constexpr std::array<Set, kToolCount> kSets = sets();

Set set_of(ToolName tool) {
  const std::size_t i = tool_index(tool);
  return i < kToolCount ? kSets[i] : Set::Other;
}

}  // namespace

bool is_read_only_tool(ToolName tool) {
  return set_of(tool) == Set::ReadOnly;
}

bool is_mutating_tool(ToolName tool) {
  return set_of(tool) == Set::Mutating;
}

bool starts_mcp_server(ToolName tool) {
  switch (tool) {
    case ToolName::McpCallTool:
    case ToolName::McpResources:
    case ToolName::McpResourceRead:
    case ToolName::McpPrompts:
    case ToolName::McpPromptGet:
      return true;
    default:
      return false;
  }
}

ToolGrade tool_grade_for_mode(ToolName tool, ConversationMode mode) {
  const Set set = set_of(tool);
  // Comes before the mode is looked at, so a read-only tool is Safe even in Plan.
  if (set == Set::ReadOnly) return ToolGrade::Safe;
  switch (mode) {
    case ConversationMode::Chat:
      return ToolGrade::Confirm;
    case ConversationMode::Agent:
      // An Other tool is Safe here unless it starts an MCP server.
      return set == Set::Mutating || starts_mcp_server(tool) ? ToolGrade::Confirm : ToolGrade::Safe;
    case ConversationMode::Plan:
      return ToolGrade::Forbidden;
    case ConversationMode::Execute:
      return ToolGrade::Safe;
  }
  // A mode value outside the four: refuse rather than guess.
  return ToolGrade::Forbidden;
}

std::string_view tool_grade_text(ToolGrade grade) {
  switch (grade) {
    case ToolGrade::Safe:
      return "safe";
    case ToolGrade::Confirm:
      return "confirm";
    case ToolGrade::Forbidden:
      return "forbidden";
  }
  // A value outside the enum reads as the strictest grade.
  return "forbidden";
}

}  // namespace zelk::tools
