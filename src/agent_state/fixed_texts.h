#pragma once
// Texts several agent handlers and tools share.
#include <string>
#include <string_view>

namespace zelk::agent_state {

// The target a workflow runs on when none is named.
inline std::string_view default_workflow_target() {
  return "(workspace)";
}
inline std::string_view dot_text() {
  return ".";
}
// "launch <program>: <system error>".
inline std::string format_launch_error(std::string_view program, std::string_view error) {
  std::string text = "launch ";
  text.append(program).append(": ").append(error);
  return text;
}

}  // namespace zelk::agent_state
