/*
 * Builds audit entries from invocations, writes results, invocations and audit entries as JSON,
 * and reads results back. tool_audit_entry copies the invocation's present state, with redaction
 * on the free texts, and write_tool_audit later writes that entry as it stands. One table of
 * status texts serves both forms, but in different spellings. Reading goes through
 * tool_result_record, which read_tool_result uses after dealing with null itself.
 */
#include "tools/records.h"

#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "json/text_record.h"
#include "tools/builtin_args.h"
#include "tools/redact.h"

namespace zelk::tools {
namespace {

using Json = nlohmann::json;

struct StatusTexts {
  std::string_view json;
  std::string_view name;
};

// The switch has no default, so compiler warnings can point out a status that was added without
// texts. The return after it serves only values outside the enum, which read as failed.
StatusTexts texts_of(InvocationStatus status) {
  switch (status) {
    case InvocationStatus::PendingApproval:
      return {"pending_approval", "PendingApproval"};
    case InvocationStatus::Approved:
      return {"approved", "Approved"};
    case InvocationStatus::Denied:
      return {"denied", "Denied"};
    case InvocationStatus::Running:
      return {"running", "Running"};
    case InvocationStatus::Completed:
      return {"completed", "Completed"};
    case InvocationStatus::Failed:
      return {"failed", "Failed"};
    case InvocationStatus::TimedOut:
      return {"timed_out", "TimedOut"};
    case InvocationStatus::Cancelled:
      return {"cancelled", "Cancelled"};
  }
  return {"failed", "Failed"};
}

// Keeps absent apart from false and zero: a success of false is written as false, and only an
// empty optional becomes null.
template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The four characters JSON allows between tokens. std::isspace would also accept vertical tab and
// form feed.
bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::string_view invocation_status_text(InvocationStatus status) {
  return texts_of(status).json;
}

std::string_view invocation_status_name(InvocationStatus status) {
  return texts_of(status).name;
}

// Lowers the variant name rather than using the JSON text, so TimedOut gives "timedout" and not
// "timed_out". Renaming a variant's text changes audit entries too.
std::string audit_status_text(InvocationStatus status) {
  std::string out;
  for (char c : texts_of(status).name) {
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// The status is read at the moment of the call, so the invocation must already carry the status
// the entry is to show.
ToolInvocationAudit tool_audit_entry(const ToolInvocation& invocation, std::string at,
                                     std::string_view message,
                                     std::optional<std::string_view> target,
                                     std::optional<std::uint64_t> duration_ms,
                                     std::optional<bool> success) {
  ToolInvocationAudit audit;
  audit.at = std::move(at);
  audit.invocation_id = invocation.id;
  audit.tool_name = invocation.tool_name;
  audit.grade = invocation.grade;
  audit.status = audit_status_text(invocation.status);
  audit.workspace_root = invocation.workspace_root;
  if (target) audit.target = redact_secrets(*target);
  audit.duration_ms = duration_ms;
  audit.message = redact_secrets(message);
  audit.success = success;
  // Stands for the outcome, not a process's own exit code. With no outcome given, both fields stay
  // empty.
  if (success) audit.exit_code = *success ? 0 : 1;
  audit.args_preview = redact_and_clip(invocation.arguments_json, kArgsPreviewChars);
  return audit;
}

// nlohmann::json keeps object keys in a sorted map, so the order of these assignments does not
// affect the output.
Json write_tool_result(const ToolResult& result) {
  Json out = Json::object();
  out["tool_call_id"] = result.tool_call_id;
  out["output"] = result.output;
  out["success"] = result.success;
  return out;
}

std::string kept_arguments_text(std::string_view arguments_json) {
  const std::size_t kept = tool_output_kept(arguments_json, kKeptArgumentsBytes);
  std::string out(arguments_json.substr(0, kept));
  // Added after the cut, so the limit governs the head alone, not head and marker together. A cut
  // text need not be valid JSON any more.
  if (kept < arguments_json.size()) out += kTruncatedMarker;
  return out;
}

Json write_tool_invocation(const ToolInvocation& invocation) {
  Json out = Json::object();
  out["id"] = invocation.id;
  out["conversation_id"] = or_null(invocation.conversation_id);
  out["tool_name"] = invocation.tool_name;
  out["grade"] = invocation.grade;
  out["arguments_json"] = invocation.arguments_json;
  out["param_fingerprint"] = invocation.param_fingerprint;
  out["status"] = invocation_status_text(invocation.status);
  out["workspace_root"] = or_null(invocation.workspace_root);
  out["created_at"] = invocation.created_at;
  out["decided_at"] = or_null(invocation.decided_at);
  out["finished_at"] = or_null(invocation.finished_at);
  out["result"] = invocation.result ? write_tool_result(*invocation.result) : Json(nullptr);
  out["error"] = or_null(invocation.error);
  return out;
}

Json write_tool_audit(const ToolInvocationAudit& audit) {
  Json out = Json::object();
  out["at"] = audit.at;
  out["invocation_id"] = audit.invocation_id;
  out["tool_name"] = audit.tool_name;
  out["grade"] = audit.grade;
  out["status"] = audit.status;
  out["workspace_root"] = or_null(audit.workspace_root);
  out["target"] = or_null(audit.target);
  out["duration_ms"] = or_null(audit.duration_ms);
  out["message"] = audit.message;
  out["success"] = or_null(audit.success);
  out["exit_code"] = or_null(audit.exit_code);
  out["args_preview"] = or_null(audit.args_preview);
  return out;
}

// The readers hold a reference to `into`, so it must outlive the returned record.
json::TextRecord tool_result_record(ToolResult& into) {
  return json::TextRecord{
      "struct ToolResult",
      {
          {"tool_call_id", [&into](json::TextValue& v) { return v.text(into.tool_call_id); }},
          {"output", [&into](json::TextValue& v) { return v.text(into.output); }},
          {"success", [&into](json::TextValue& v) { return v.boolean(into.success); }},
      }};
}

// The result has two layers: an error means unreadable text, while success may still hold no
// result. Callers must test both.
std::expected<std::optional<ToolResult>, std::string> read_tool_result(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_json_space(text[i])) ++i;
  // Among JSON values only null begins with n, so one character picks the path. For "nul" the
  // parser reports the error; an empty text goes on to the record reader. Both get the whole text,
  // leading space included, so places count from its start.
  if (text.substr(i).starts_with('n')) {
    // null, or a fault the parser names with its place.
    auto value = json::parse_text(text);
    if (!value) return std::unexpected(value.error().to_string());
    if (value->is_null()) return std::optional<ToolResult>();
  }
  // Filled locally, so a read that fails halfway hands no partial result to the caller.
  ToolResult result;
  if (auto error = json::read_record_text(text, tool_result_record(result))) {
    return std::unexpected(error->to_string());
  }
  return std::optional<ToolResult>(std::move(result));
}

}  // namespace zelk::tools
