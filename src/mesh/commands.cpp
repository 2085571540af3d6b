/*
 * Answers the mesh commands: a fixed table leads from the command's name to a handler, which reads
 * loosely typed JSON arguments and builds a JSON answer. Handlers that use the shared host state
 * hold its lock while they do, except completion, which is passed straight on and locks for
 * itself. A dispatch puts a "claimed" record into the task tracker, and a later complete or fail
 * command finds it there by id. Bad arguments and engine errors come back as an error string,
 * while a refusal by rule is an ordinary result with "ok" false.
 */
#include "mesh/commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "json/args.h"
#include "mesh/completion.h"
#include "mesh/evidence_check.h"
#include "text/utf8.h"
#include "wiring/rows.h"

namespace zelk::mesh {
namespace {

using nlohmann::json;

constexpr std::string_view kChannel = "windows_beta";
constexpr std::string_view kStatusNote =
    "Local mesh ready (Windows Beta). Federation deferred. claim\u2260complete until "
    "mesh_complete_task with evidence.";
constexpr std::string_view kTasksNote =
    "Local in-process task tracker; federation deferred (MESH-002/003 evidence required for "
    "complete)";
constexpr std::string_view kDispatchNote =
    "Task claimed/accepted only; call mesh_complete_task with evidence (MESH-002/003)";
constexpr std::string_view kFailRefusedNote =
    "Task already completed \u2014 force=true to override to failed";
constexpr std::string_view kFederationNote =
    "Local in-process mesh only (MESH-002/003). Cross-host federation is a Mac experimental "
    "surface, not shipped on Win.";
constexpr std::string_view kDefaultGoal = "Coordinate agents on current workspace.";

std::unexpected<std::string> engine_error(const MeshError& error) {
  return std::unexpected(fmt_mesh_error(error));
}

// Any JSON number: a non-negative integer as it is, others truncated toward zero and
// saturated (negative and NaN give 0).
std::optional<std::uint64_t> number_arg(const json& args, zelk::json::Keys keys) {
  // Keys are tried in the order given, and one whose value is no number is passed over, not
  // refused: {"maxRounds": "3", "max_rounds": 4} gives 4.
  for (auto key : keys) {
    const json* value = zelk::json::member(args, key);
    if (!value || !value->is_number()) continue;
    // The unsigned test must come first: is_number_integer also holds for unsigned values, and one
    // above the signed 64-bit range would turn negative in the branch below and end as 0.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
      const auto n = value->get<std::int64_t>();
      return n < 0 ? 0 : static_cast<std::uint64_t>(n);
    }
    // Casting a double that is out of range or NaN to an integer is undefined, so both ends are
    // cut off before the cast. The upper bound is 2^64, which a double holds exactly. 2.9 gives 2
    // and -0.5 gives 0.
    const double d = value->get<double>();
    if (std::isnan(d) || d <= 0) return 0;
    if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

json records_json(const auto& items) {
  // Starts as an explicit array so that an empty container answers [] and not null.
  json out = json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

json status(MeshHostState& state) {
  std::lock_guard lock(state.lock);
  std::uint64_t claimed = 0, completed = 0, failed = 0, blocked = 0;
  for (const auto& [id, record] : state.tasks) {
    if (record.status == "claimed") {
      ++claimed;
      // A refused completion leaves the status at "claimed" and only sets the reason, so blocked
      // tasks are counted within the claimed ones: three claimed tasks, one of them refused, give
      // claimed 3, blocked 1, total 3. A failed task may still carry an old reason, which is not
      // counted.
      if (record.last_block_reason) ++blocked;
    } else if (record.status == "completed") {
      ++completed;
    } else if (record.status == "failed") {
      ++failed;
    }
  }
  // Built with the lock still held, so that the sizes and the task counts describe the same
  // moment.
  return json{{"dispatch_log_len", state.dispatch_log.size()},
              {"federation", false},
              {"loop_active", state.loop.active},
              {"messages", list_mesh_board_posts(state.board).size()},
              {"mode", "local-in-process"},
              {"nodes", summarize_mesh_peers(state.registry).size()},
              {"note", kStatusNote},
              {"policies",
               {{"federation", false},
                {"mesh_002_claim_not_complete", true},
                {"mesh_003_evidence_required", true}}},
              {"product_channel", kChannel},
              {"product_label", "Windows Beta \u00b7 local mesh"},
              {"tasks",
               {{"blocked_attempts", blocked},
                {"claimed", claimed},
                {"completed", completed},
                {"failed", failed},
                {"total", state.tasks.size()}}}};
}

json task_object(const MeshTaskRecord& r) {
  // The row is told only whether evidence exists; the evidence itself does not go into the task
  // list.
  return wiring::mesh_task_row({r.id, r.target, r.status, r.payload, r.result, r.claimed_at,
                                r.updated_at, r.evidence.has_value(), r.last_block_reason});
}

json list_tasks(MeshHostState& state) {
  std::vector<json> tasks;
  {
    // The rows are copies, so the lock is needed only while they are built; sorting and answering
    // go on without it.
    std::lock_guard lock(state.lock);
    for (const auto& [id, record] : state.tasks) tasks.push_back(task_object(record));
  }
  // Newest first, by comparing the time texts, so the order is right only while the tracker's
  // texts sort as their times do. Tasks with equal times keep the order of the tracker. Each row
  // must carry "updated_at" as a string, or get throws.
  std::stable_sort(tasks.begin(), tasks.end(), [](const json& a, const json& b) {
    return a["updated_at"].get<std::string>() > b["updated_at"].get<std::string>();
  });
  // The size is read before the vector is moved from, since the items of a braced list are
  // evaluated from left to right.
  return json{{"count", tasks.size()},
              {"note", kTasksNote},
              {"product_channel", kChannel},
              {"tasks", std::move(tasks)}};
}

json board_messages(MeshHostState& state, const json& args) {
  const auto limit = number_arg(args, {"limit"});
  std::lock_guard lock(state.lock);
  auto posts = list_mesh_board_posts(state.board);
  // The cut is made at the front, so the latest posts remain: ten posts with a limit of 3 lose the
  // first seven. A limit of 0 leaves none, and no limit gives the whole board. The cast cannot
  // overflow, as the limit is below the size here.
  if (limit && posts.size() > *limit)
    posts.erase(posts.begin(), posts.end() - static_cast<std::ptrdiff_t>(*limit));
  return records_json(posts);
}

MeshOutcome dispatch_task(MeshHostState& state, const json& args) {
  auto target = zelk::json::arg_string_any(args, {"target"});
  if (!target) return std::unexpected(std::string("target required"));
  auto payload = zelk::json::arg_string_any(args, {"payload"});
  if (!payload) return std::unexpected(std::string("payload required"));

  std::lock_guard lock(state.lock);
  // The title is fixed, so the error that can come back from here is the one for a blank payload.
  auto task = create_mesh_task("Manual mesh task", *payload, std::nullopt);
  if (!task) return engine_error(task.error());
  // A refusal by the engine leaves through the error below, so no task is tracked for it, though
  // an unknown or offline target still leaves an entry in the dispatch log. On success the engine
  // has already put its own Task post on the board; the note that follows is a second post under
  // the same topic, the task id.
  auto ack = dispatch_mesh_task(state.dispatch_log, *task, *target, state.registry, state.board);
  if (!ack) return engine_error(ack.error());
  (void)post_mesh_board_message(
      state.board, "dispatcher",
      "Task " + task->id + " claimed by " + *target +
          " (accepted=" + (ack->accepted ? "true" : "false") +
          ", not auto-completed \u2014 MESH-002). Report via mesh_complete_task / mesh_fail_task.",
      MeshPostKind::Note, task->id);
  if (ack->accepted) {
    // One time serves as both claimed_at and updated_at, so a fresh record shows them equal.
    // Result, evidence and block reason start empty.
    const std::string now = tracker_now_text();
    state.tasks.insert_or_assign(
        task->id, MeshTaskRecord{task->id, *target, *payload, "claimed", now, now, std::nullopt,
                                 std::nullopt, std::nullopt});
  }
  return json{{"accepted", ack->accepted},   {"claimed", true},
              {"completed", false},          {"note", kDispatchNote},
              {"product_channel", kChannel}, {"task_id", task->id}};
}

MeshOutcome fail_task(MeshHostState& state, const json& args) {
  auto task_id = zelk::json::arg_string_any(args, {"task_id", "taskId", "id"});
  if (!task_id) return std::unexpected(std::string("task_id required"));
  const std::string reason =
      zelk::json::arg_string_any(args, {"reason", "error", "message"}).value_or("failed");
  // The default "failed" passes this test, so leaving the reason out is allowed while giving a
  // single letter is refused.
  if (text::trim_whitespace(reason).size() < 2) {
    return std::unexpected(std::string("reason required (\u22652 chars)"));
  }
  const json* evidence = zelk::json::member(args, "evidence");
  const json* force_value = zelk::json::member(args, "force");
  // Only the JSON value true counts as force; 1 or "true" does not.
  const bool force = force_value && *force_value == true;

  std::lock_guard lock(state.lock);
  const std::string now = tracker_now_text();
  // try_emplace leaves a tracked record as it is. An unknown id gets a new record with target
  // "unknown", so a failure reported for a task that was never dispatched here is still kept. The
  // reference is used only under the lock.
  MeshTaskRecord& record =
      state.tasks
          .try_emplace(*task_id, MeshTaskRecord{*task_id, "unknown", "", "claimed", now, now,
                                                std::nullopt, std::nullopt, std::nullopt})
          .first->second;
  // Only a completed task resists. One that has already failed goes on and takes the new reason
  // and time, and a record just made above is "claimed" and goes on as well.
  if (record.status == "completed" && !force) {
    return json{{"blocked", true},
                {"failed", false},
                {"note", kFailRefusedNote},
                {"ok", false},
                {"task_id", *task_id}};
  }
  record.status = "failed";
  record.result = reason;
  // Evidence from an earlier report stays when this one brings none; completion, by contrast,
  // replaces it even with nothing.
  if (evidence) record.evidence = *evidence;
  record.updated_at = now;
  (void)post_mesh_board_message(state.board, "executor",
                                "Task " + *task_id + " FAILED \u2014 " + reason, MeshPostKind::Note,
                                *task_id);
  return json{{"completed", false},
              {"evidence", evidence ? *evidence : json(nullptr)},
              {"failed", true},
              {"ok", true},
              {"product_channel", kChannel},
              {"reason", reason},
              {"task_id", *task_id}};
}

json validate_evidence(const json& args) {
  const std::string result =
      zelk::json::arg_string_any(args, {"result", "output", "message"}).value_or("");
  const std::string payload = zelk::json::arg_string_any(args, {"payload"}).value_or("");
  // The same check that complete_mesh_task makes first, but with the payload taken from the caller
  // instead of the tracked task. The completion guard is not asked and no state is touched, so an
  // acceptable answer here does not promise that completion will go through.
  const auto q = validate_mesh_evidence(zelk::json::member(args, "evidence"), result, payload);
  json reasons = json::array();
  for (const auto& r : q.reasons) reasons.push_back(r);
  return json{{"acceptable", q.ok},
              {"note", q.ok ? "Evidence acceptable for mesh_complete_task"
                            : "Evidence insufficient \u2014 attach verify signals "
                              "(terminal/test/browser/git) or a non-empty result"},
              {"ok", q.ok},
              {"reasons", std::move(reasons)},
              {"score", q.score},
              {"signals", q.signals}};
}

json dispatch_log(MeshHostState& state) {
  std::lock_guard lock(state.lock);
  return records_json(state.dispatch_log);
}

// Several commands share this answer, so the name of the one called is put into the message and
// "method". It is a result with "ok" false, not an error string.
json federation_refusal(std::string_view cmd) {
  return json{{"error",
               {{"code", "not_supported"},
                {"message",
                 std::string(cmd) + ": multi-machine mesh federation is deferred on Windows Beta"},
                {"method", cmd}}},
              {"note", kFederationNote},
              {"ok", false},
              {"product_channel", kChannel},
              {"supported", false}};
}

MeshOutcome loop_start(MeshHostState& state, const json& args) {
  std::string goal = zelk::json::arg_string_any(args, {"goal"}).value_or(std::string(kDefaultGoal));
  // The camel-case key wins when both are numbers. An explicit 0 is passed on, and start_mesh_loop
  // raises it to 1.
  const std::uint64_t max_rounds = number_arg(args, {"maxRounds", "max_rounds"}).value_or(5);
  std::lock_guard lock(state.lock);
  if (auto started = start_mesh_loop(state.loop, std::move(goal), max_rounds); !started) {
    return engine_error(started.error());
  }
  std::uint32_t online = 0;
  for (const auto& peer : summarize_mesh_peers(state.registry)) online += peer.online ? 1 : 0;
  // The online count is put into the copy that is answered, not into the shared loop, whose own
  // peer_count changes only with a successful round.
  MeshLoopState answer = snapshot_mesh_loop(state.loop);
  answer.peer_count = online;
  return to_json(answer);
}

MeshOutcome loop_tick(MeshHostState& state) {
  std::lock_guard lock(state.lock);
  auto loop = tick_mesh_loop(state.loop, state.registry, state.dispatch_log, state.board);
  if (!loop) return engine_error(loop.error());
  // A failed tick has already returned, so its round stays in the loop's list but gets no note
  // here. For a dispatched round this note joins the Result post that the engine made under the
  // same "round:" topic.
  if (!loop->rounds.empty()) {
    const auto& last = loop->rounds.back();
    const std::string index = std::to_string(last.index);
    (void)post_mesh_board_message(state.board, "loop",
                                  "Round " + index + " dispatched to " +
                                      std::to_string(last.dispatches.size()) +
                                      " peer(s) \u2014 claimed only, not auto-completed (MESH-002)",
                                  MeshPostKind::Note, "round:" + index);
  }
  return to_json(*loop);
}

json loop_stop(MeshHostState& state) {
  std::lock_guard lock(state.lock);
  // Only the flag changes: goal, iteration and rounds stay readable, and stopping an idle loop is
  // no error. Ticks are refused from here on until a new start, which clears the old rounds.
  state.loop.active = false;
  return to_json(snapshot_mesh_loop(state.loop));
}

json peer_list(MeshHostState& state) {
  std::lock_guard lock(state.lock);
  return records_json(list_mesh_peers(state.registry));
}

// One signature for all handlers lets the table hold plain function pointers, so the lambdas in it
// must capture nothing. The command's name is passed along for handlers that serve several
// commands.
struct MeshCommand {
  std::string_view name;
  MeshOutcome (*handler)(MeshHostState&, std::string_view cmd, const json& args);
};

// The size must match the entries: with fewer, the rest would be filled with an empty name and a
// null handler, and with more it does not compile. Lambdas around functions that return plain json
// need the written return type to become a MeshOutcome.
constexpr std::array<MeshCommand, 15> kCommands = {{
    {"mesh_status",
     [](MeshHostState& s, std::string_view, const json&) -> MeshOutcome { return status(s); }},
    {"mesh_list_peers",
     [](MeshHostState& s, std::string_view, const json&) -> MeshOutcome { return peer_list(s); }},
    {"mesh_list_tasks",
     [](MeshHostState& s, std::string_view, const json&) -> MeshOutcome { return list_tasks(s); }},
    {"mesh_board_messages",
     [](MeshHostState& s, std::string_view, const json& args) -> MeshOutcome {
       return board_messages(s, args);
     }},
    {"mesh_dispatch_task",
     [](MeshHostState& s, std::string_view, const json& args) { return dispatch_task(s, args); }},
    {"mesh_complete_task", [](MeshHostState& s, std::string_view,
                              const json& args) { return complete_mesh_task(s, args); }},
    {"mesh_fail_task",
     [](MeshHostState& s, std::string_view, const json& args) { return fail_task(s, args); }},
    {"mesh_validate_evidence",
     [](MeshHostState&, std::string_view, const json& args) -> MeshOutcome {
       return validate_evidence(args);
     }},
    {"mesh_dispatch_log",
     [](MeshHostState& s, std::string_view, const json&) -> MeshOutcome {
       return dispatch_log(s);
     }},
    {"mesh_federation_status",
     [](MeshHostState&, std::string_view cmd, const json&) -> MeshOutcome {
       return federation_refusal(cmd);
     }},
    {"mesh_federation_list",
     [](MeshHostState&, std::string_view cmd, const json&) -> MeshOutcome {
       return federation_refusal(cmd);
     }},
    {"mesh_federation_connect",
     [](MeshHostState&, std::string_view cmd, const json&) -> MeshOutcome {
       return federation_refusal(cmd);
     }},
    {"mesh_loop_start",
     [](MeshHostState& s, std::string_view, const json& args) { return loop_start(s, args); }},
    {"mesh_loop_tick",
     [](MeshHostState& s, std::string_view, const json&) { return loop_tick(s); }},
    {"mesh_loop_stop",
     [](MeshHostState& s, std::string_view, const json&) -> MeshOutcome { return loop_stop(s); }},
}};

}  // namespace

std::optional<MeshOutcome> handle_mesh_request(MeshHostState& state, std::string_view cmd,
                                               const json& args) {
  for (const auto& command : kCommands) {
    if (command.name == cmd) return command.handler(state, cmd, args);
  }
  return std::nullopt;
}

void register_commands(protocol::Router& router, std::shared_ptr<MeshHostState> state) {
  router.modules.attach(
      kModuleStop, protocol::entry_names(kCommands),
      [state](std::string_view cmd, const json& args) -> std::optional<protocol::Answer> {
        // Two layers are unpacked here: an empty outer optional means that the command is not
        // ours, and an inner error becomes a protocol error. The lambda holds its own shared
        // pointer, so the state lives at least as long as the attached handler.
        auto outcome = handle_mesh_request(*state, cmd, args);
        if (!outcome) return std::nullopt;
        if (!*outcome) return protocol::Answer(std::unexpected(protocol::Error(outcome->error())));
        return protocol::Answer(std::move(**outcome));
      });
}

}  // namespace zelk::mesh
