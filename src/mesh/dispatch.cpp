/*
 * Hands tasks to peers and runs the round loop. Handing over is bookkeeping: a post on the board
 * and an entry in the dispatch log, with the outcome reported elsewhere. Each tick of a started
 * loop makes one task from the goal, gives it to the matching peers and records the round. The
 * loop ends itself at its last round or at the first one that fails.
 */
#include "mesh/engine.h"
#include "text/utf8.h"

namespace zelk::mesh {
namespace {

MeshError dispatch_error(std::string message) {
  return {MeshErrorKind::Dispatch, std::move(message)};
}

// Logs a refused dispatch and answers its error.
MeshError refuse(DispatchLog& log, const MeshTask& task, std::string_view target,
                 std::string message) {
  // The log takes a copy of the message first; only then may it be moved into the error.
  log_mesh_dispatch(log, task.id, std::string(target), false, message);
  return dispatch_error(std::move(message));
}

}  // namespace

void log_mesh_dispatch(DispatchLog& log, std::string task_id, std::string target, bool accepted,
                       std::optional<std::string> error) {
  log.push_back(MeshDispatch{std::move(task_id), std::move(target), accepted, std::move(error),
                             text::now_utc()});
}

MeshResult<DispatchAck> dispatch_mesh_task(DispatchLog& log, const MeshTask& task,
                                           std::string_view target, const MeshRegistry& registry,
                                           MeshBoard& board) {
  if (text::trim_whitespace(target).empty()) {
    // Uses the bare error instead of refuse, so a blank target leaves no log entry.
    return std::unexpected(dispatch_error("target cannot be empty"));
  }
  auto peer = get_mesh_peer(registry, target);
  if (!peer) {
    return std::unexpected(
        refuse(log, task, target, "target peer not found: " + std::string(target)));
  }
  if (!peer->online) {
    return std::unexpected(
        refuse(log, task, target, "target peer is offline: " + std::string(target)));
  }
  (void)post_mesh_board_message(board, "dispatcher",
                                "Dispatch '" + task.title + "' to " + peer->name,
                                MeshPostKind::Task, task.id);
  log_mesh_dispatch(log, task.id, std::string(target), true, std::nullopt);
  return DispatchAck{task.id, true};
}

MeshResult<std::vector<MeshDispatch>> match_mesh_peer(DispatchLog& log, const MeshTask& task,
                                                      const MeshRegistry& registry,
                                                      MeshBoard& board) {
  std::vector<MeshPeer> candidates;
  if (task.capability) {
    candidates = find_mesh_peers_by_capability(registry, *task.capability);
  } else {
    // The list is returned by value, so moving peers out of it leaves the registry whole. Without
    // a capability, the online test has to be made here.
    for (auto& peer : list_mesh_peers(registry)) {
      if (peer.online) candidates.push_back(std::move(peer));
    }
  }
  if (candidates.empty()) return std::unexpected(dispatch_error("no online peers match task"));
  std::vector<MeshDispatch> made;
  for (const auto& peer : candidates) {
    auto ack = dispatch_mesh_task(log, task, peer.id, registry, board);
    // The first refusal ends the whole call. If the second of three peers refuses, the first one's
    // post and log entry stay, the third is not tried, and the caller gets only the error.
    if (!ack) return std::unexpected(ack.error());
    // Relies on dispatch_mesh_task logging an accepted attempt as its last entry, so back() is the
    // one for this peer.
    made.push_back(log.back());
  }
  return made;
}

MeshResult<void> start_mesh_loop(MeshLoopState& loop, std::string goal, std::uint64_t max_rounds) {
  if (text::trim_whitespace(goal).empty()) {
    return std::unexpected(MeshError{MeshErrorKind::Loop, "goal cannot be empty"});
  }
  // A blank goal has returned before this, so it leaves a running loop untouched. A valid start on
  // a running loop begins again from round one.
  loop.active = true;
  loop.iteration = 0;
  // With 0 the first tick would find iteration 0 already at the limit and end the loop without a
  // round.
  loop.max_rounds = max_rounds == 0 ? 1 : max_rounds;
  loop.current_goal = std::move(goal);
  loop.rounds.clear();
  return {};
}

MeshResult<MeshLoopState> tick_mesh_loop(MeshLoopState& loop, const MeshRegistry& registry,
                                         DispatchLog& log, MeshBoard& board) {
  if (!loop.active) return std::unexpected(MeshError{MeshErrorKind::Loop, "loop is not active"});
  if (loop.iteration >= loop.max_rounds) {
    loop.active = false;
    return loop;
  }
  // iteration counts the finished rounds, so the round now starting is one higher and numbering
  // begins at 1.
  const std::uint64_t n = loop.iteration + 1;
  const std::string round = std::to_string(n);
  const std::string goal = loop.current_goal.value_or("");
  auto task = create_mesh_task("Mesh loop round " + round, "Goal: " + goal + "\nRound: " + round,
                               std::nullopt);
  if (!task) return std::unexpected(task.error());

  MeshLoopRound entry;
  entry.index = n;
  entry.task = *task;
  entry.started_at = text::now_utc();
  auto dispatches = match_mesh_peer(log, *task, registry, board);
  // A round without takers is kept as Failed and stops the loop. iteration does not advance, and
  // later ticks are refused until the loop is started again.
  if (!dispatches) {
    entry.status = MeshRoundStatus::Failed;
    entry.error = fmt_mesh_error(dispatches.error());
    entry.completed_at = text::now_utc();
    loop.active = false;
    loop.rounds.push_back(std::move(entry));
    return std::unexpected(dispatches.error());
  }
  const auto count = dispatches->size();
  loop.peer_count = static_cast<std::uint32_t>(count);
  entry.status = MeshRoundStatus::Completed;
  entry.result = "dispatched to " + std::to_string(count) + " peer(s)";
  entry.dispatches = std::move(*dispatches);
  entry.completed_at = text::now_utc();
  (void)post_mesh_board_message(board, "loop", "Completed mesh round " + round + " for: " + goal,
                                MeshPostKind::Result, "round:" + round);
  loop.iteration += 1;
  // Checked right after counting, so the answer to the last round already shows the loop inactive:
  // with max_rounds 2 the second tick ends it, and a third gets "loop is not active".
  if (loop.iteration >= loop.max_rounds) loop.active = false;
  loop.rounds.push_back(std::move(entry));
  return loop;
}

MeshLoopState snapshot_mesh_loop(const MeshLoopState& loop) {
  // Returned by value, so the caller can alter its copy, as the start command does with
  // peer_count, without touching the loop.
  return loop;
}

}  // namespace zelk::mesh
