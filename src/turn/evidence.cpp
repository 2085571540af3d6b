/*
 * Turns tool invocations into events and counts those events into evidence flags.
 * collect_tool_event_pairs joins a call's arguments and output into one detail text, and
 * classify_tool_evidence matches substrings in the lowercased result. The name picks the file,
 * terminal, browser and git counters; the detail only decides whether a terminal call looks like a
 * test.
 */
#include "turn/evidence.h"

#include "text/ascii.h"
#include "turn/heuristics.h"

namespace zelk::turn {
namespace {

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

std::vector<conversation::ToolEvent> collect_tool_event_pairs(
    const std::vector<tools::ToolInvocation>& invocations) {
  std::vector<conversation::ToolEvent> events;
  events.reserve(invocations.size());
  for (const auto& invocation : invocations) {
    conversation::ToolEvent event;
    event.name = invocation.tool_name;
    // Either sign is enough, so a completed call without a stored result still succeeds.
    event.success = invocation.status == tools::InvocationStatus::Completed ||
                    (invocation.result && invocation.result->success);
    // The space ends the last argument token, which is_test_command would otherwise join to the
    // output.
    event.detail = invocation.arguments_json + " ";
    if (invocation.result) event.detail += invocation.result->output;
    events.push_back(std::move(event));
  }
  return events;
}

conversation::EvidenceFlags classify_tool_evidence(
    const std::vector<conversation::ToolEvent>& events) {
  conversation::EvidenceFlags flags;
  for (const auto& event : events) {
    const std::string name = text::ascii_lower(event.name);
    const std::string detail = text::ascii_lower(event.detail);
    flags.tool_count += 1;
    if (!event.success) flags.failed_tools += 1;

    if (has(name, "write_file") || has(name, "edit_file") || has(name, "apply_diff")) {
      if (event.success) flags.file_mutations += 1;
    } else if (has(name, "zelk_edit") && event.success) {
      flags.file_mutations += 1;
    }

    if (has(name, "terminal") || has(name, "shell") || has(name, "bash")) {
      flags.terminal_runs += 1;
      if (is_test_command(detail)) flags.test_like_terminal += 1;
    }

    // A browser run counts as both a navigation and a snapshot, but a failed one as neither.
    if (has(name, "browser_run") && event.success) {
      flags.browser_snapshots += 1;
      flags.browser_navigates += 1;
    } else if (has(name, "browser_snapshot") && event.success) {
      flags.browser_snapshots += 1;
    } else if (has(name, "browser_navigate") || has(name, "browser_goto")) {
      flags.browser_navigates += 1;
    }

    if (has(name, "git_")) flags.git_inspect += 1;
  }
  return flags;
}

}  // namespace zelk::turn
