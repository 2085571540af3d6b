// agent_tool_audit and agent_tool_timeline: the tool runner's audit log, and the calls of one
// conversation as timeline rows. Both only read.
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "agent/handlers.h"
#include "json/args.h"
#include "text/utf8.h"

namespace zelk::agent {
namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kDefaultTimelineLimit = 80;
constexpr std::size_t kMessageChars = 160;

// Divides before multiplying, since the product itself could wrap. With a = 4 and b = 2^62 the
// quotient is 2^62 - 1, b exceeds it, and the maximum is returned. The zero test keeps the
// division valid.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

// Matters where size_t is narrower than 64 bits: a plain cast would wrap a huge limit to a small
// one.
std::size_t as_size(std::uint64_t n) {
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(n, std::numeric_limits<std::size_t>::max()));
}

Json nullable(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// An unfinished call is dated by its creation. The message is the whole error if there is one,
// else the first 160 characters of the arguments.
Json timeline_row(const tools::ToolInvocation& call) {
  const std::string message =
      call.error ? *call.error : std::string(text::take_chars(call.arguments_json, kMessageChars));
  return Json{{"at", call.finished_at.value_or(call.created_at)},
              {"invocation_id", call.id},
              {"tool_name", call.tool_name},
              {"grade", call.grade},
              {"status", tools::audit_status_text(call.status)},
              {"duration_ms", nullptr},
              {"message", message},
              {"success", call.result ? Json(call.result->success) : Json(nullptr)},
              {"target", nullable(call.workspace_root)},
              {"conversation_id", nullable(call.conversation_id)}};
}

// The newest `count` entries of the log, newest first.
std::vector<tools::ToolInvocationAudit> newest_first(const tools::ToolRunner& runner,
                                                     std::uint64_t count) {
  // The runner hands the entries over oldest first, hence the reversal.
  auto entries = runner.recent_tool_audit(as_size(count));
  std::reverse(entries.begin(), entries.end());
  return entries;
}

Json audit_rows(const std::vector<tools::ToolInvocationAudit>& entries) {
  Json rows = Json::array();
  for (const auto& entry : entries) rows.push_back(tools::write_tool_audit(entry));
  return rows;
}

}  // namespace

// Gives the snapshot in the runner's own order, unlike the timeline, which turns its audit entries
// round.
protocol::Answer tool_audit(const Json&, AgentContext& ctx) {
  return audit_rows(ctx.state->tool_runner->tool_audit_snapshot());
}

protocol::Answer tool_timeline(const Json& args, AgentContext& ctx) {
  const auto& runner = *ctx.state->tool_runner;
  // Only a JSON integer of zero or more counts; anything else is the default.
  const std::uint64_t limit =
      json::value_as_u64(args.is_object() && args.contains("limit") ? &args["limit"] : nullptr)
          .value_or(kDefaultTimelineLimit);
  auto conversation_id = json::arg_string_any(args, {"conversation_id", "conversationId"});
  if (!conversation_id) return audit_rows(newest_first(runner, limit));

  const auto calls = runner.list_conversation_invocations(*conversation_id, as_size(limit));
  if (!calls.empty()) {
    Json rows = Json::array();
    for (const auto& call : calls) rows.push_back(timeline_row(call));
    return rows;
  }
  // No rows to show: the newest audit entries instead, those of the conversation's calls when
  // it has any.
  std::unordered_set<std::string> ids;
  // Looks further back than the first listing, and at least 40 calls: a limit of 5 gives 40, the
  // default of 80 gives 320.
  const auto window = std::max<std::uint64_t>(saturating_mul(4, limit), 40);
  for (const auto& call : runner.list_conversation_invocations(*conversation_id, as_size(window))) {
    ids.insert(call.id);
  }
  // Reads three times the limit because the filter below may drop entries of other conversations;
  // with 80 that is 240.
  auto entries = newest_first(runner, std::max(saturating_mul(3, limit), limit));
  if (!ids.empty()) {
    std::erase_if(entries, [&](const auto& entry) { return !ids.contains(entry.invocation_id); });
  }
  // The entries are newest first, so cutting the tail drops the oldest. This must follow the
  // filter, or matching entries could be lost to ones that don't match.
  if (entries.size() > limit) entries.resize(as_size(limit));
  return audit_rows(entries);
}

}  // namespace zelk::agent
