#pragma once
// ToolRunner: the registry every agent tool call passes through. Preparing a call resolves
// the name, grades it for the conversation mode, admits network tools through the rate
// limit, fingerprints the argument text and records the invocation; approvals and denials
// settle pending calls; execution runs an approved call once and stores its result. Every
// change of state leaves an entry in the audit log.
//
// Each table has its own lock, held only for short steps and never while a tool runs, so
// callers share one runner without a lock of their own and a slow tool (a git command
// waiting on a remote) never stops the others.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "conversation/records.h"
#include "tools/audit_log.h"
#include "tools/builtin_call.h"
#include "tools/rate_limit.h"
#include "tools/records.h"
#include "tools/settled_calls.h"

namespace zelk::tools {

// Output cap of the network tools, whatever the runner's own.
inline constexpr std::uint64_t kNetworkOutputCap = 65536;
// Settled calls (denied, completed, failed) the registry keeps whole, the newest ones: a host
// that runs for days would otherwise keep every argument text and output it ever saw. Calls
// still waiting, approved or running are never dropped.
inline constexpr std::size_t kSettledInvocationLimit = 500;

struct ToolRunnerOptions {
  std::chrono::seconds exec_timeout{60};  // held for callers; the runner enforces none
  std::uint64_t max_output_bytes = 262144;
  bool auto_approve_safe = true;
  NetworkRateLimiter network_limiter{};  // the starting state; tests hand in their clock
  BuiltinOptions builtin{};
};

// One run of a call. `result` is what the model, the stored record and the audit see: masked
// for secrets and cut to the cap. A tool answered by a marker envelope also hands back the
// envelope as it was built from the approved arguments, whole and never masked: cutting or
// masking it would change what the service that owns the tool carries out.
struct ToolExecution {
  ToolResult result;
  std::optional<std::string> envelope;
};

// The 64-bit FNV-1a hash of the argument text as 16 lower-case hexadecimal digits.
std::string param_fingerprint(std::string_view arguments_json);

class ToolRunner {
 public:
  explicit ToolRunner(ToolRunnerOptions options = {});

  const ToolRunnerOptions& options() const { return options_; }

  // Errors: "unknown tool: <name>", "tool forbidden in <Mode> mode: <name>", the rate
  // limit's text. A refused call is not recorded.
  std::expected<ToolInvocation, std::string> prepare_tool_invocation(
      std::string_view tool_name, std::string arguments_json,
      std::optional<std::string> conversation_id, std::optional<std::string> workspace_root,
      conversation::ConversationMode mode);
  // Errors: "invocation not found: <id>", "invocation not approvable: <Status>",
  // "parameter fingerprint mismatch (TOCTOU guard)" (the call stays as it was).
  std::expected<ToolInvocation, std::string> approve_tool_invocation(
      std::string_view id, std::optional<std::string_view> expected_fingerprint);
  // Only a call that has not started (waiting, or approved and not yet running) can be
  // denied: "invocation not deniable: <Status>" otherwise.
  std::expected<ToolInvocation, std::string> deny_tool_invocation(std::string_view id);

  // Nothing for an unknown id, or for a settled call older than the newest
  // kSettledInvocationLimit.
  std::optional<ToolInvocation> get_tool_invocation(std::string_view id) const;
  std::vector<ToolInvocation> list_pending_invocations() const;
  // Every call the conversation ever prepared, those dropped from the registry included.
  std::size_t count_conversation_invocations(std::string_view conversation_id) const;
  // Oldest first, at most the newest `limit`, of the calls the registry still holds.
  std::vector<ToolInvocation> list_conversation_invocations(std::string_view conversation_id,
                                                            std::size_t limit) const;

  // Runs an approved call once: "invocation not found: <id>" or "invocation not approved
  // (status=<Status>)" otherwise. The tool's own failure is a result with success false.
  // The output is masked for secrets, then cut to the cap. Firing `cancel` ends the child
  // programs the call started.
  std::expected<ToolExecution, std::string> execute_tool_invocation(
      std::string_view id, const ResolvePath& resolve_path, const ListWorkspaces& list_workspaces,
      const std::optional<runtime::CancellationToken>& cancel = std::nullopt);

  // For a call run outside the runner: moves it from Approved to Running in one step under
  // the table's lock, so of any number of callers exactly one gets to run it. Refusals as
  // for execute_tool_invocation. The caller must finish the claimed call.
  std::expected<ToolInvocation, std::string> claim_tool_invocation(std::string_view id);
  // Records the outcome of a claimed call: Completed or Failed with its result, and the audit
  // entry. "invocation not running (status=<Status>)" for a call nobody claimed.
  std::expected<ToolInvocation, std::string> finish_tool_invocation(
      std::string_view id, ToolResult result, std::optional<std::uint64_t> duration_ms);

  // The newest `count` entries (at least 1, at most the log's limit), oldest first.
  std::vector<ToolInvocationAudit> recent_tool_audit(std::size_t count) const;
  std::vector<ToolInvocationAudit> tool_audit_snapshot() const;

  // Copies the unfinished calls into fresh storage, all of a piece, and frees the old. Made
  // one by one during a burst, they lie scattered over pages the burst's passing data shared,
  // and would keep every such page in memory once that data is gone (the settled calls and the
  // audit log are kept packed, away from such pages, and need no copy). For a quiet spell
  // (runtime::on_quiet_release): a table in use is left as it is.
  void compact_kept_records();

 private:
  // Changes the fields of one call once it has decided (an error leaves the call as it was).
  using Settle = std::function<std::expected<void, std::string>(ToolInvocation&)>;
  // The locked step of an approval or a denial: "invocation not found: <id>", or
  // "<refusal><Status>" for a call in none of the `allowed` states, else `settle` on the
  // call under the same lock. Answers the call as settled; the caller writes the audit.
  std::expected<ToolInvocation, std::string> settle_tool_invocation(
      std::string_view id, std::initializer_list<InvocationStatus> allowed,
      std::string_view refusal, const Settle& settle);

  void record_tool_audit(const ToolInvocation& invocation, std::string_view message,
                         std::optional<std::string_view> target,
                         std::optional<std::uint64_t> duration_ms, std::optional<bool> success);

  using Unfinished = std::unordered_map<std::string, ToolInvocation>;
  // Under invocations_mutex_: moves a call that has just settled to the settled calls, which
  // drop their oldest once more than kSettledInvocationLimit are kept.
  void keep_settled_locked(Unfinished::iterator settled);
  // Under invocations_mutex_: the status of the call `found` in the unfinished ones, else of
  // the kept settled call `id`; none for a call the runner does not hold.
  std::optional<InvocationStatus> status_locked(Unfinished::const_iterator found,
                                                std::string_view id) const;

  ToolRunnerOptions options_;

  mutable std::mutex invocations_mutex_;
  // The calls still waiting, approved or running.
  Unfinished invocations_;
  SettledCalls settled_{kSettledInvocationLimit};
  // Per conversation, how many of its calls were dropped, so its count stays whole.
  std::unordered_map<std::string, std::size_t> dropped_per_conversation_;

  mutable std::mutex audit_mutex_;
  AuditLog audit_log_{kAuditLogLimit};

  std::mutex limiter_mutex_;
  NetworkRateLimiter network_limiter_;
};

std::unique_ptr<ToolRunner> new_tool_runner(ToolRunnerOptions options = {});

}  // namespace zelk::tools
