/*
 * Carries each tool call from preparation through a decision and one run to its stored result. An
 * unfinished call lives in invocations_; once denied or finished it moves to settled_ under the
 * same lock, so a lookup that takes the lock finds it in one of the two until it is dropped for
 * age. A run goes claim, tool, masking, cut, finish, and holds no lock while the tool works. The
 * methods hand out copies, never references into the tables, and write the audit entry after
 * letting the table's lock go.
 */
#include "tools/runner.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "json/text_parser.h"
#include "runtime/allocator.h"
#include "text/utf8.h"
#include "text/uuid.h"
#include "tools/bounded_read.h"
#include "tools/builtin_dispatch.h"
#include "tools/envelopes.h"
#include "tools/mode_gate.h"
#include "tools/names.h"
#include "tools/redact.h"

namespace zelk::tools {
namespace {

std::string now() {
  return conversation::now_rfc3339();
}

// A call in one of these states never changes again.
bool is_settled(InvocationStatus status) {
  // There is no default case, so a compiler that checks switches can point here when a status is
  // added. The return after the switch answers for values outside the enumeration.
  switch (status) {
    case InvocationStatus::PendingApproval:
    case InvocationStatus::Approved:
    case InvocationStatus::Running:
      return false;
    case InvocationStatus::Denied:
    case InvocationStatus::Completed:
    case InvocationStatus::Failed:
    case InvocationStatus::TimedOut:
    case InvocationStatus::Cancelled:
      return true;
  }
  return false;
}

// The audit target of an execution: the "path" member when there is one (and it is text),
// else the "input" member when it is text.
std::optional<std::string> audit_target(const nlohmann::json& args) {
  if (!args.is_object()) return std::nullopt;
  if (auto path = args.find("path"); path != args.end()) {
    if (path->is_string()) return path->get<std::string>();
    // A "path" that is not text ends the search: {"path": 5, "input": "x"} has no target, not "x".
    return std::nullopt;
  }
  if (auto input = args.find("input"); input != args.end() && input->is_string()) {
    return input->get<std::string>();
  }
  return std::nullopt;
}

// A call's arguments as the tool gets them. They sit one level inside their envelope, which
// its readers take at the shared limit; a blank text is no arguments.
std::expected<nlohmann::json, zelk::json::TextError> read_arguments(std::string_view text) {
  // Lets a tool that needs no arguments be called with an empty text, which by itself is not valid
  // JSON.
  if (text::trim_whitespace(text).empty()) return nlohmann::json::object();
  return zelk::json::parse_text(text, {.max_depth = zelk::json::kMaxNesting - 1});
}

}  // namespace

std::string param_fingerprint(std::string_view arguments_json) {
  // The loop variable is unsigned so that bytes from 0x80 up are not sign-extended into the upper
  // bits by the XOR. The product wraps modulo 2^64, as the hash requires. An empty text skips the
  // loop and gives "cbf29ce484222325". The buffer holds 16 digits and the closing zero.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : arguments_json) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The limiter is copied from options_, not from the parameter, which has been moved from by then.
// This relies on options_ being declared before network_limiter_, since members are initialized in
// the order of their declaration.
ToolRunner::ToolRunner(ToolRunnerOptions options)
    : options_(std::move(options)), network_limiter_(options_.network_limiter) {}

std::unique_ptr<ToolRunner> new_tool_runner(ToolRunnerOptions options) {
  return std::make_unique<ToolRunner>(std::move(options));
}

std::expected<ToolInvocation, std::string> ToolRunner::prepare_tool_invocation(
    std::string_view tool_name, std::string arguments_json,
    std::optional<std::string> conversation_id, std::optional<std::string> workspace_root,
    conversation::ConversationMode mode) {
  const auto tool = parse_tool_name(tool_name);
  if (!tool) return std::unexpected("unknown tool: " + std::string(tool_name));
  const auto grade = tool_grade_for_mode(*tool, mode);
  if (grade == ToolGrade::Forbidden) {
    return std::unexpected("tool forbidden in " + conversation::write_conversation_mode(mode) +
                           " mode: " + std::string(tool_name));
  }
  // A text that is not JSON is answered now, not with the first argument the tool then
  // finds missing.
  if (auto readable = read_arguments(arguments_json); !readable) {
    return std::unexpected("arguments_json is not valid JSON: " + readable.error().to_string());
  }
  // The limiter is asked last, so a call refused for its name, its mode or its argument text never
  // reaches it.
  if (is_network_tool(*tool)) {
    std::lock_guard lock(limiter_mutex_);
    if (auto admitted = check_network_rate_limit(network_limiter_); !admitted) {
      return std::unexpected(admitted.error());
    }
  }

  ToolInvocation invocation;
  // Taken before arguments_json is moved into the record below; afterwards there would be no text
  // left to hash.
  invocation.param_fingerprint = param_fingerprint(arguments_json);
  invocation.id = text::Uuid::new_v4().to_string();
  invocation.conversation_id = std::move(conversation_id);
  invocation.tool_name = tool_name_as_str(*tool);
  invocation.grade = tool_grade_text(grade);
  invocation.arguments_json = std::move(arguments_json);
  invocation.workspace_root = std::move(workspace_root);
  invocation.created_at = now();
  if (grade == ToolGrade::Safe && options_.auto_approve_safe) {
    invocation.status = InvocationStatus::Approved;
    invocation.decided_at = invocation.created_at;
  } else {
    invocation.status = InvocationStatus::PendingApproval;
  }
  // Written before the call enters the table. From then on another thread can find it with
  // list_pending_invocations and decide it, and its "approved" or "denied" entry could come before
  // "prepared".
  record_tool_audit(invocation, "prepared", std::nullopt, std::nullopt, std::nullopt);
  {
    std::lock_guard lock(invocations_mutex_);
    invocations_.emplace(invocation.id, invocation);
  }
  return invocation;
}

std::expected<ToolInvocation, std::string> ToolRunner::settle_tool_invocation(
    std::string_view id, std::initializer_list<InvocationStatus> allowed, std::string_view refusal,
    const Settle& settle) {
  std::lock_guard lock(invocations_mutex_);
  auto found = invocations_.find(std::string(id));
  const auto status = status_locked(found, id);
  if (!status) return std::unexpected("invocation not found: " + std::string(id));
  // This check also guards the use of `found` below. For a kept settled call `found` is the end
  // iterator and only the status is known, so `allowed` must list unfinished states only.
  // Approving a call denied earlier stops here with "invocation not approvable: Denied".
  if (std::find(allowed.begin(), allowed.end(), *status) == allowed.end()) {
    return std::unexpected(std::string(refusal) + std::string(invocation_status_name(*status)));
  }
  auto& invocation = found->second;
  if (auto settled = settle(invocation); !settled) return std::unexpected(settled.error());
  // Copied before the call can move: keep_settled_locked erases the entry, and `invocation` would
  // then refer to freed memory. A call that is merely approved keeps its whole argument text,
  // which the run still has to parse.
  ToolInvocation copy = invocation;
  if (is_settled(copy.status)) {
    keep_settled_locked(found);
    copy.arguments_json = kept_arguments_text(copy.arguments_json);
  }
  return copy;
}

void ToolRunner::keep_settled_locked(Unfinished::iterator settled) {
  // The callback counts a dropped call for its conversation; one without a conversation is not
  // counted. When a 501st settled call pushes out the oldest, that conversation's count rises by
  // one here as its kept calls fall by one, so the sum stays. The erase comes last because keep
  // reads the entry.
  settled_.keep(settled->second, [this](std::optional<std::string_view> conversation) {
    if (conversation) ++dropped_per_conversation_[std::string(*conversation)];
  });
  invocations_.erase(settled);
}

std::optional<InvocationStatus> ToolRunner::status_locked(Unfinished::const_iterator found,
                                                          std::string_view id) const {
  if (found != invocations_.end()) return found->second.status;
  return settled_.status_of(id);
}

std::expected<ToolInvocation, std::string> ToolRunner::approve_tool_invocation(
    std::string_view id, std::optional<std::string_view> expected_fingerprint) {
  // Approved is allowed as well, so approving twice, or approving a call that was approved
  // automatically, succeeds, renews decided_at and adds another audit entry.
  auto approved = settle_tool_invocation(
      id, {InvocationStatus::PendingApproval, InvocationStatus::Approved},
      "invocation not approvable: ",
      [&](ToolInvocation& invocation) -> std::expected<void, std::string> {
        // Compared before any field changes, so a mismatch leaves the call waiting or approved as
        // it was. Without an expected fingerprint nothing is compared.
        if (expected_fingerprint && *expected_fingerprint != invocation.param_fingerprint) {
          return std::unexpected("parameter fingerprint mismatch (TOCTOU guard)");
        }
        invocation.status = InvocationStatus::Approved;
        invocation.decided_at = now();
        return {};
      });
  if (approved) record_tool_audit(*approved, "approved", std::nullopt, std::nullopt, std::nullopt);
  return approved;
}

std::expected<ToolInvocation, std::string> ToolRunner::deny_tool_invocation(std::string_view id) {
  // A call that ran, is running or was settled keeps its record: a denial afterwards would
  // claim the user stopped something that happened. An approved call that has not started
  // can still be taken back; the claim and this check share the lock.
  auto denied =
      settle_tool_invocation(id, {InvocationStatus::PendingApproval, InvocationStatus::Approved},
                             "invocation not deniable: ",
                             [](ToolInvocation& invocation) -> std::expected<void, std::string> {
                               invocation.status = InvocationStatus::Denied;
                               invocation.decided_at = now();
                               // The call never ran, so it ends at the moment it was decided.
                               invocation.finished_at = invocation.decided_at;
                               invocation.error = "denied by user";
                               return {};
                             });
  if (denied) record_tool_audit(*denied, "denied", std::nullopt, std::nullopt, false);
  return denied;
}

std::optional<ToolInvocation> ToolRunner::get_tool_invocation(std::string_view id) const {
  std::lock_guard lock(invocations_mutex_);
  auto found = invocations_.find(std::string(id));
  // Both tables are searched under one lock; a call that settles meanwhile cannot slip between the
  // two lookups.
  if (found == invocations_.end()) return settled_.find(id);
  return found->second;
}

std::vector<ToolInvocation> ToolRunner::list_pending_invocations() const {
  std::lock_guard lock(invocations_mutex_);
  std::vector<ToolInvocation> pending;
  // The table is unordered, so the calls come in no particular order; a caller that needs one must
  // sort.
  for (const auto& [id, invocation] : invocations_) {
    if (invocation.status == InvocationStatus::PendingApproval) pending.push_back(invocation);
  }
  return pending;
}

std::size_t ToolRunner::count_conversation_invocations(std::string_view conversation_id) const {
  std::lock_guard lock(invocations_mutex_);
  const auto dropped = dropped_per_conversation_.find(std::string(conversation_id));
  // The three parts never overlap: 2 unfinished, 500 kept and 30 dropped calls make 532. A call
  // without a conversation compares unequal to any id, the empty one included.
  return static_cast<std::size_t>(std::count_if(
             invocations_.begin(), invocations_.end(),
             [&](const auto& entry) { return entry.second.conversation_id == conversation_id; })) +
         settled_.count_in_conversation(conversation_id) +
         (dropped == dropped_per_conversation_.end() ? 0 : dropped->second);
}

std::vector<ToolInvocation> ToolRunner::list_conversation_invocations(
    std::string_view conversation_id, std::size_t limit) const {
  std::vector<ToolInvocation> list;
  {
    std::lock_guard lock(invocations_mutex_);
    settled_.collect_conversation(conversation_id, list);
    for (const auto& [id, invocation] : invocations_) {
      if (invocation.conversation_id == conversation_id) list.push_back(invocation);
    }
  }
  // Works on copies, so the lock is already free. For equal times the stable sort leaves settled
  // calls ahead of unfinished ones, the order in which they were collected.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
  // Cuts from the front, where the oldest are: of 5 calls with a limit of 2 the first 3 go. The
  // size check keeps the subtraction inside the list, and a limit of 0 empties it.
  if (list.size() > limit) list.erase(list.begin(), list.end() - static_cast<long>(limit));
  return list;
}

std::expected<ToolInvocation, std::string> ToolRunner::claim_tool_invocation(std::string_view id) {
  std::lock_guard lock(invocations_mutex_);
  auto found = invocations_.find(std::string(id));
  const auto status = status_locked(found, id);
  if (!status) return std::unexpected("invocation not found: " + std::string(id));
  // Settled calls are never Approved, so past this check `found` points into the unfinished table.
  // A second caller finds Running here and is refused.
  if (*status != InvocationStatus::Approved) {
    return std::unexpected(
        "invocation not approved (status=" + std::string(invocation_status_name(*status)) + ")");
  }
  found->second.status = InvocationStatus::Running;
  return found->second;
}

std::expected<ToolInvocation, std::string> ToolRunner::finish_tool_invocation(
    std::string_view id, ToolResult result, std::optional<std::uint64_t> duration_ms) {
  ToolInvocation finished;
  {
    std::lock_guard lock(invocations_mutex_);
    auto found = invocations_.find(std::string(id));
    const auto status = status_locked(found, id);
    if (!status) return std::unexpected("invocation not found: " + std::string(id));
    if (*status != InvocationStatus::Running) {
      return std::unexpected(
          "invocation not running (status=" + std::string(invocation_status_name(*status)) + ")");
    }
    auto& invocation = found->second;
    invocation.status = result.success ? InvocationStatus::Completed : InvocationStatus::Failed;
    invocation.finished_at = now();
    // Has to come before the move in the next step, which empties result.output.
    if (!result.success) invocation.error = result.output;
    invocation.result = std::move(result);
    // Copied while the entry still exists; the next call erases it.
    finished = invocation;
    keep_settled_locked(found);
  }
  // Parsed after the lock is gone, so a long argument text holds up no other call. If it cannot be
  // read, the entry simply has no target.
  const auto args = read_arguments(finished.arguments_json);
  const auto target = args ? audit_target(*args) : std::nullopt;
  record_tool_audit(finished, finished.result->success ? "completed" : "failed",
                    target ? std::optional<std::string_view>(*target) : std::nullopt, duration_ms,
                    finished.result->success);
  return finished;
}

std::expected<ToolExecution, std::string> ToolRunner::execute_tool_invocation(
    std::string_view id, const ResolvePath& resolve_path, const ListWorkspaces& list_workspaces,
    const std::optional<runtime::CancellationToken>& cancel) {
  // Started before the claim and read after the masking, so the recorded duration covers both. The
  // steady clock does not jump when the system time is set.
  const auto started = std::chrono::steady_clock::now();
  auto claimed = claim_tool_invocation(id);
  if (!claimed) return std::unexpected(claimed.error());
  // Refers to the claimed copy, not to the table, so it stays valid without the lock. No return
  // lies between here and finish_tool_invocation: a call left Running could be neither claimed
  // again nor denied.
  const ToolInvocation& running = *claimed;

  // The stored name is canonical, so it always parses.
  const auto tool = parse_tool_name(running.tool_name);
  auto parsed = read_arguments(running.arguments_json);
  nlohmann::json args = parsed ? std::move(*parsed) : nlohmann::json::object();
  // The smaller cap wins: with the default 262144 a network tool gets 65536, and with a runner cap
  // of 10000 it gets 10000.
  const std::uint64_t cap = tool && is_network_tool(*tool)
                                ? std::min(options_.max_output_bytes, kNetworkOutputCap)
                                : options_.max_output_bytes;

  BuiltinContext context;
  context.workspace_root = running.workspace_root;
  context.resolve_path = resolve_path;
  context.list_workspaces = list_workspaces;
  // The tools cut nothing themselves: a cut before masking could keep the start of a
  // secret (a key cut short of the length that marks it as one). The one cut comes below;
  // the tools read as much as it can keep once masked, and tell when they kept only a head.
  context.output_limit = std::numeric_limits<std::uint64_t>::max();
  context.kept_limit = cap;
  bool input_cut = false;
  // Captures a local by reference, so the callback must not be kept beyond this call.
  context.on_input_cut = [&input_cut] { input_cut = true; };
  context.options = options_.builtin;
  context.cancel = cancel;
  auto outcome = tool ? run_builtin_tool(*tool, args, context)
                      : ToolOutcome(std::unexpected("unknown tool: " + running.tool_name));

  // Secrets are masked first, so the cap counts what is kept, and a cut is marked after it.
  const bool success = outcome.has_value();
  ToolExecution execution;
  // The envelope goes whole to the service that owns the tool, which answers within its own
  // limits; only what is reported of it is cut.
  if (success && tool && envelope_marker(*tool)) execution.envelope = *outcome;
  std::string output = success ? keep_masked_output(redact_secrets(*outcome), cap, input_cut)
                               : redact_secrets(outcome.error());
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

  execution.result = ToolResult{running.id, std::move(output), success};
  // The result is passed as a copy because `execution` still returns it. This fails when someone
  // else finished the same id during the run; the caller then gets that refusal instead of the
  // output.
  if (auto finished = finish_tool_invocation(running.id, execution.result, duration_ms);
      !finished) {
    return std::unexpected(finished.error());
  }
  return execution;
}

void ToolRunner::record_tool_audit(const ToolInvocation& invocation, std::string_view message,
                                   std::optional<std::string_view> target,
                                   std::optional<std::uint64_t> duration_ms,
                                   std::optional<bool> success) {
  // Built before the lock: redaction of a long argument text is not a short step.
  auto entry = tool_audit_entry(invocation, now(), message, target, duration_ms, success);
  // No caller holds invocations_mutex_ at this point, so the two locks are never nested and cannot
  // deadlock.
  std::lock_guard lock(audit_mutex_);
  audit_log_.add(entry);
}

std::vector<ToolInvocationAudit> ToolRunner::recent_tool_audit(std::size_t count) const {
  count = std::clamp<std::size_t>(count, 1, kAuditLogLimit);
  std::lock_guard lock(audit_mutex_);
  return audit_log_.newest(count);
}

std::vector<ToolInvocationAudit> ToolRunner::tool_audit_snapshot() const {
  std::lock_guard lock(audit_mutex_);
  return audit_log_.newest(kAuditLogLimit);
}

void ToolRunner::compact_kept_records() {
  // The old storage is freed after the locks are let go.
  Unfinished old_invocations;
  std::unordered_map<std::string, std::size_t> old_dropped;
  // Tries the lock only once: when another thread holds it, nothing is renewed and nobody waits.
  // Both tables share this mutex. Other methods use iterators into them only while holding it, so
  // none is left pointing at the old storage.
  if (std::unique_lock lock(invocations_mutex_, std::try_to_lock); lock.owns_lock()) {
    old_invocations = runtime::renew_storage(invocations_);
    old_dropped = runtime::renew_storage(dropped_per_conversation_);
  }
}

}  // namespace zelk::tools
