#pragma once
// The records that leave the tool runner as JSON: a prepared call with its approval state,
// one audit log entry, and the result given back to the model. Every field is always written
// (absent values as null) and keys come out sorted.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/text_record.h"

namespace zelk::tools {

enum class InvocationStatus {
  PendingApproval,
  Approved,
  Denied,
  Running,
  Completed,
  Failed,
  TimedOut,
  Cancelled,
};

// "pending_approval", "timed_out", ...: the status in an invocation record.
std::string_view invocation_status_text(InvocationStatus status);
// "PendingApproval", "TimedOut", ...: the variant name, for texts meant for people.
std::string_view invocation_status_name(InvocationStatus status);
// "pendingapproval", "timedout", ...: the status in an audit entry.
std::string audit_status_text(InvocationStatus status);

struct ToolResult {
  std::string tool_call_id;
  std::string output;
  bool success = false;

  bool operator==(const ToolResult&) const = default;
};

struct ToolInvocation {
  std::string id;
  std::optional<std::string> conversation_id;
  std::string tool_name;  // the wire name, whatever alias the call used
  std::string grade;      // "safe" or "confirm"
  std::string arguments_json;
  std::string param_fingerprint;
  InvocationStatus status = InvocationStatus::PendingApproval;
  std::optional<std::string> workspace_root;
  std::string created_at;
  std::optional<std::string> decided_at;
  std::optional<std::string> finished_at;
  std::optional<ToolResult> result;
  std::optional<std::string> error;

  bool operator==(const ToolInvocation&) const = default;
};

struct ToolInvocationAudit {
  std::string at;
  std::string invocation_id;
  std::string tool_name;
  std::string grade;
  std::string status;  // audit_status_text of the invocation's status at the time
  std::optional<std::string> workspace_root;
  std::optional<std::string> target;
  std::optional<std::uint64_t> duration_ms;
  std::string message;
  std::optional<bool> success;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> args_preview;

  bool operator==(const ToolInvocationAudit&) const = default;
};

// A call's arguments as a settled call keeps them and an approval answers them: the whole
// text up to this many bytes, else its head cut at a character boundary and marked. Only a
// call that may still run needs them whole, and the fingerprint names the whole text still.
inline constexpr std::size_t kKeptArgumentsBytes = 64 * 1024;
std::string kept_arguments_text(std::string_view arguments_json);

// The audit log keeps the newest entries up to this many.
inline constexpr std::size_t kAuditLogLimit = 500;
// Characters of the arguments an audit entry shows.
inline constexpr std::size_t kArgsPreviewChars = 240;

// One audit entry for `invocation` at time `at`: target, message and the arguments preview
// pass the secret redaction; exit_code follows success (0, 1 or none).
ToolInvocationAudit tool_audit_entry(const ToolInvocation& invocation, std::string at,
                                     std::string_view message,
                                     std::optional<std::string_view> target,
                                     std::optional<std::uint64_t> duration_ms,
                                     std::optional<bool> success);

nlohmann::json write_tool_result(const ToolResult& result);
nlohmann::json write_tool_invocation(const ToolInvocation& invocation);
nlohmann::json write_tool_audit(const ToolInvocationAudit& audit);

// An optional tool result from JSON text: the literal null gives none; otherwise an object
// with exactly the keys "tool_call_id", "output" and "success" (others are skipped). A key
// given twice, a missing key or a wrong type fails with the reader's text and place.
std::expected<std::optional<ToolResult>, std::string> read_tool_result(std::string_view text);
// The record that reads one tool result object into `into`, for readers of larger records.
::zelk::json::TextRecord tool_result_record(ToolResult& into);

}  // namespace zelk::tools
