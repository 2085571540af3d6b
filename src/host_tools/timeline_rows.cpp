/*
 * Flattens tool invocations into JSON timeline rows and collects their ids into a set. Each
 * function takes its invocations by value, so callers can move a list in and the strings can be
 * reused without touching the caller's copy.
 */
#include "host_tools/timeline_rows.h"

#include <nlohmann/json.hpp>

#include "text/utf8.h"

namespace zelk::host_tools {

nlohmann::json timeline_row_from_invocation(tools::ToolInvocation invocation) {
  using nlohmann::json;
  const auto optional = [](const std::optional<std::string>& v) {
    return v ? json(*v) : json(nullptr);
  };
  // An error is kept whole; only the arguments are cut, to 160 characters.
  std::string message =
      invocation.error
          ? *invocation.error
          : std::string(text::take_chars(invocation.arguments_json, kTimelineMessageChars));
  // An unfinished invocation is dated by its creation. `success` stays null until there is a
  // result, which keeps "no result yet" distinct from false.
  return {{"at", invocation.finished_at.value_or(invocation.created_at)},
          {"conversation_id", optional(invocation.conversation_id)},
          {"duration_ms", nullptr},
          {"grade", invocation.grade},
          {"invocation_id", invocation.id},
          {"message", std::move(message)},
          {"status", tools::audit_status_text(invocation.status)},
          {"success", invocation.result ? json(invocation.result->success) : json(nullptr)},
          {"target", optional(invocation.workspace_root)},
          {"tool_name", invocation.tool_name}};
}

nlohmann::json timeline_rows(std::vector<tools::ToolInvocation> invocations) {
  auto rows = nlohmann::json::array();
  for (auto& invocation : invocations)
    rows.push_back(timeline_row_from_invocation(std::move(invocation)));
  return rows;
}

std::unordered_set<std::string> invocation_ids(std::vector<tools::ToolInvocation> invocations) {
  std::unordered_set<std::string> ids;
  // Duplicate ids collapse into one entry.
  for (auto& invocation : invocations) ids.insert(std::move(invocation.id));
  return ids;
}

}  // namespace zelk::host_tools
