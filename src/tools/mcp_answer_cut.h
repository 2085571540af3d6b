#pragma once
// An MCP tool call's answer ({"logs", "ok", "result", "server_id", "tool_name"}) cut to the
// tool-output cap. The server's log lines are the first to go, oldest first: the result is
// what the caller asked for, and it is cut only when it alone passes the cap.
#include <cstdint>
#include <string>

namespace zelk::tools {

// `answer` as compact JSON when it fits in `cap` bytes; otherwise with as many of the newest
// log lines as fit (after one line saying how many were left out), or with no log lines and
// the result's compact text cut to what is left of the cap, with the marker. Text that is
// not such an answer is cut as any tool output.
std::string cut_mcp_call_answer(std::string answer, std::uint64_t cap);

}  // namespace zelk::tools
