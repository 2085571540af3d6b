/*
 * Runs one cloud task from claiming its id to the final report. run_cloud_device_task posts
 * "running", then picks the terminal or the agent branch by the task's target; each branch posts
 * its own closing status and hands back a RunOutcome. The common tail then releases the id, sends
 * a heartbeat and emits the front-end event. A terminal task that fails early has had its release
 * and event done by fail_early and returns no outcome, so the tail must be skipped for it.
 */
#include "cloud_device/task_run.h"

#include <limits>
#include <thread>

#include "agent/context.h"
#include "agent/handlers.h"
#include "agent_state/pending_approvals.h"
#include "cloud_device/cloud_api.h"
#include "cloud_device/report.h"
#include "cloud_device/report_text.h"
#include "core/terminal_io.h"
#include "core/workspace_ops.h"
#include "protocol/event_sink.h"
#include "text/utf8.h"
#include "text/uuid.h"

namespace zelk::cloud_device {
namespace {

using Json = nlohmann::json;

// Bytes limit what is read from the terminal, characters what is sent. The byte window is far
// larger because escape sequences are stripped in between and a character can take several bytes.
constexpr std::uint64_t kSnapshotBytes = 65536;
constexpr std::size_t kSnapshotChars = 3500;
// The short limit applies to replies of failed or waiting turns, the full one to completed turns.
constexpr std::size_t kShortReplyChars = 2000;
constexpr std::size_t kFullReplyChars = 3500;

// What a branch hands to the common tail. The status in it has already been posted to the cloud;
// the tail uses it for the front-end event only.
struct RunOutcome {
  std::string status = {};
  std::optional<std::string> conversation_id = {};
  std::size_t pending_approvals = 0;
};

// Makes an empty text count as absent, so an id sent as "" takes the same path as a missing one.
std::optional<std::string> non_empty(const std::optional<std::string>& value) {
  if (value && !value->empty()) return value;
  return std::nullopt;
}

void emit_task_event(CloudDeviceContext& ctx, const Json& payload) {
  protocol::emit_event(*ctx.agent->events, "cloud-device-task", payload);
}

// Closes a task that could not get going: status, release of the id and event, all in one call. A
// caller must return none afterwards, so that run_cloud_device_task does not release and report a
// second time.
void fail_early(CloudDeviceContext& ctx, const CloudTask& task, const std::string& error) {
  TaskStatus failed{"failed"};
  failed.error = error;
  post_cloud_task_status(ctx, task.id, failed);
  ctx.device->end_task(task.id);
  emit_task_event(ctx, Json{{"taskId", task.id},
                            {"status", "failed"},
                            {"error", error},
                            {"needsYou", false},
                            {"pendingApprovals", 0}});
}

// The project folder of an open workspace named by its handle; none for any other text, so
// the cloud can never name a folder of its own.
std::optional<std::string> workspace_root_of(core::CoreService& core, const std::string& handle) {
  auto summaries = core::list_workspaces(core);
  // A failed listing counts as no match; the turn then goes ahead without a workspace_root.
  if (!summaries) return std::nullopt;
  for (const auto& summary : *summaries) {
    if (summary.handle == handle) return summary.project_path;
  }
  return std::nullopt;
}

// The newest bytes the surface keeps: what the command just printed, not what scrolled by
// long ago.
std::expected<std::string, std::string> read_newest_output(core::CoreService& core,
                                                           const std::string& surface) {
  // This read asks for zero bytes at the largest offset; the next_offset it answers is taken as
  // the end of the output.
  auto end = core::read_terminal_output(core, surface, std::numeric_limits<std::uint64_t>::max(), 0);
  if (!end) return std::unexpected(end.error().text);
  const std::uint64_t last = end->next_offset;
  // The offsets are unsigned, so the comparison prevents a wrap below zero. With last at 70000
  // reading starts at 4464; with last at 1000 it starts at 0.
  const std::uint64_t from = last > kSnapshotBytes ? last - kSnapshotBytes : 0;
  auto chunk = core::read_terminal_output(core, surface, from, kSnapshotBytes);
  if (!chunk) return std::unexpected(chunk.error().text);
  // The window can begin in the middle of a multi-byte character, which strict decoding would
  // reject.
  return text::decode_utf8_lossy(chunk->bytes);
}

std::optional<RunOutcome> run_terminal_branch(CloudDeviceContext& ctx, const CloudTask& task) {
  auto surface = non_empty(task.surface_id);
  if (!surface) {
    fail_early(ctx, task, "SURFACE_REQUIRED");
    return std::nullopt;
  }
  const std::string bytes = ensure_carriage_return(parse_terminal_task_prompt(task.prompt));
  core::CoreService& core = *ctx.agent->core;
  // A snapshot has no bytes to type, so it skips both the write and the wait and goes straight to
  // reading.
  if (!bytes.empty()) {
    if (auto written = core::write_terminal_input(core, *surface, bytes); !written) {
      fail_early(ctx, task, written.error().text);
      return std::nullopt;
    }
    // The shell's answer takes a moment to arrive.
    std::this_thread::sleep_for(ctx.device->timings.terminal_settle);
  }
  auto output = read_newest_output(core, *surface);
  // Escapes go before the cut, so the limit is spent on readable text and the cut cannot land
  // inside a sequence. A failed read does not fail the task: the input was already handled, and
  // the read error travels in the preview.
  const std::string preview =
      output ? truncate_for_cloud(strip_terminal_escapes(*output), kSnapshotChars)
             : "(no snapshot: " + output.error() + ")";
  const TaskStatus completed{
      .status = "completed", .summary = "terminal inject ok", .preview = preview};
  post_cloud_task_status(ctx, task.id, completed);
  return RunOutcome{"completed"};
}

Json turn_arguments(CloudDeviceContext& ctx, const CloudTask& task) {
  // A task without a conversation gets a fresh "mobile-" id. That id is not kept here;
  // run_agent_branch learns the conversation from the answer.
  Json args{{"message", task.prompt},
            {"conversation_id", non_empty(task.local_conversation_id)
                                    .value_or("mobile-" + text::Uuid::new_v4().to_string())},
            {"mode", task.mode.value_or("agent")},
            {"tools_enabled", true},
            {"auto_handle_tools", false},
            {"source", "mobile"},
            {"timeout_secs", 180}};
  if (auto workspace = non_empty(task.workspace_id)) {
    // The id is passed on as the cloud sent it, while the folder is added only when the id matches
    // an open workspace.
    args["workspace_id"] = *workspace;
    if (auto root = workspace_root_of(*ctx.agent->core, *workspace)) args["workspace_root"] = *root;
  }
  if (auto surface = non_empty(task.surface_id)) {
    args["default_surface"] = *surface;
    args["terminal_surface"] = *surface;
    args["surface"] = *surface;
  }
  return args;
}

// A missing key or a value that is no array counts as zero.
std::size_t count_of(const Json& result, std::string_view key) {
  if (!result.contains(key)) return 0;
  const Json& value = result[std::string(key)];
  if (value.is_array()) return value.size();
  return 0;
}

RunOutcome run_agent_branch(CloudDeviceContext& ctx, const CloudTask& task) {
  auto& state = *ctx.agent->state;
  auto answer = agent::chat_send(turn_arguments(ctx, task), *ctx.agent);
  RunOutcome outcome{"failed"};
  // Set before the answer is checked, so that a failed turn can still name the conversation the
  // task came with.
  outcome.conversation_id = non_empty(task.local_conversation_id);
  if (!answer) {
    TaskStatus failed{"failed"};
    failed.error = answer.error().text;
    failed.local_conversation_id = outcome.conversation_id;
    post_cloud_task_status(ctx, task.id, failed);
    return outcome;
  }
  // An answer that is no object becomes an empty one, because value() throws on anything else; the
  // lookups below then find nothing.
  const Json result = answer->is_object() ? *answer : Json::object();
  if (result.contains("conversation_id") && result["conversation_id"].is_string() &&
      !result["conversation_id"].get<std::string>().empty()) {
    outcome.conversation_id = result["conversation_id"].get<std::string>();
  }
  // The type is tested first because value() with a string default throws on a stored number or
  // null. Such a reply reads as empty.
  const std::string reply = result.value("reply", Json("")).is_string()
                                ? result.value("reply", std::string())
                                : std::string();
  // Three sources in order: the length of a list, an unsigned number as it stands, else the tool
  // runner's own count for the conversation. A list of two gives 2; a negative number falls
  // through to the count.
  std::size_t pending = 0;
  if (result.contains("pending_approvals") && result["pending_approvals"].is_array()) {
    pending = result["pending_approvals"].size();
  } else if (result.contains("pending_approvals") &&
             result["pending_approvals"].is_number_unsigned()) {
    pending = result["pending_approvals"].get<std::size_t>();
  } else {
    pending = agent_state::count_pending_approvals(*state.tool_runner, outcome.conversation_id);
  }
  const std::size_t questions = count_of(result, "pending_questions");
  const bool awaiting = result.contains("awaiting_tool_continue") &&
                        result["awaiting_tool_continue"] == true;
  // The awaiting flag is enough by itself, so the summary below can read "0 tool approval(s)" and
  // "0 question(s)" and still ask for the user.
  const bool needs = awaiting || pending > 0 || questions > 0;
  outcome.pending_approvals = pending;
  TaskStatus status;
  status.local_conversation_id = outcome.conversation_id;
  // An error outranks waiting approvals: a turn with both is reported as failed, though its
  // pending count stays in the outcome.
  if (result.contains("error") && result["error"].is_string() &&
      !result["error"].get<std::string>().empty()) {
    status.status = "failed";
    status.summary = "agent error";
    status.preview = truncate_for_cloud(reply, kShortReplyChars);
    status.error = result["error"].get<std::string>();
  } else if (needs) {
    status.status = "waiting_approval";
    status.summary = "needs you \u00b7 " + std::to_string(pending) + " tool approval(s) \u00b7 " +
                     std::to_string(questions) + " question(s)";
    status.preview = truncate_for_cloud(reply, kShortReplyChars);
  } else {
    status.status = "completed";
    status.summary = "agent turn complete";
    status.preview = truncate_for_cloud(reply, kFullReplyChars);
  }
  outcome.status = status.status;
  post_cloud_task_status(ctx, task.id, status);
  return outcome;
}

}  // namespace

void run_cloud_device_task(CloudDeviceContext& ctx, const CloudTask& task) {
  // A second delivery of a running id leaves before any status is posted, so it cannot disturb the
  // reports of the first.
  if (!ctx.device->begin_task(task.id)) return;
  const TaskStatus running{.status = "running",
                           .summary = "executing on Windows zelk",
                           .local_conversation_id = task.local_conversation_id};
  post_cloud_task_status(ctx, task.id, running);
  std::optional<RunOutcome> outcome;
  if (is_terminal_target(task)) {
    outcome = run_terminal_branch(ctx, task);
    if (!outcome) return;  // failed early: already reported
  } else {
    outcome = run_agent_branch(ctx, task);
  }
  // Released before the heartbeat, so has_running_tasks no longer counts this task when the
  // heartbeat goes out.
  ctx.device->end_task(task.id);
  (void)send_device_heartbeat(ctx);
  auto& state = *ctx.agent->state;
  // The whole agent state is asked too, so a completed task can still emit needsYou as true.
  const bool needs = outcome->status == "waiting_approval" || needs_you(state);
  std::size_t pending = outcome->pending_approvals;
  // Zero may mean that nothing was counted, since the terminal branch never fills this field, so
  // the tool runner is asked here.
  if (pending == 0) {
    pending = agent_state::count_pending_approvals(*state.tool_runner, outcome->conversation_id);
  }
  emit_task_event(ctx, Json{{"taskId", task.id},
                            {"conversationId", outcome->conversation_id
                                                   ? Json(*outcome->conversation_id)
                                                   : Json(nullptr)},
                            {"needsYou", needs},
                            {"pendingApprovals", pending},
                            {"status", outcome->status}});
}

}  // namespace zelk::cloud_device
