// The mesh engine: the registry and its capability index, tasks and the board, dispatch with
// its log, and the loop's rounds.
#include "mesh/engine.h"

#include <gtest/gtest.h>

#include "mesh/host_state.h"

namespace zelk::mesh {
namespace {

// Keeps the order of the input, so the comparisons below check the order of the peers as well as
// their names.
std::vector<std::string> names(const std::vector<MeshPeer>& peers) {
  std::vector<std::string> out;
  for (const auto& p : peers) out.push_back(p.name);
  return out;
}

TEST(MeshRegistry, KeepsTheCapabilityIndexTrueAcrossRegistrations) {
  MeshRegistry registry = create_local_mesh();
  EXPECT_EQ(names(list_mesh_peers(registry)),
            (std::vector<std::string>{"Builder", "Planner", "Reviewer"}));
  EXPECT_EQ(names(find_mesh_peers_by_capability(registry, "verify")),
            std::vector<std::string>{"Builder"});
  // An unknown capability gives an empty list, not an error.
  EXPECT_TRUE(find_mesh_peers_by_capability(registry, "fly").empty());
  EXPECT_TRUE(get_mesh_peer(registry, "builder"));
  // Lookup is by exact id: the display name "Builder" does not match, and a leading blank is not
  // trimmed.
  EXPECT_FALSE(get_mesh_peer(registry, "Builder"));
  EXPECT_FALSE(get_mesh_peer(registry, " builder"));

  // Registered again with one word: the others leave the index.
  ASSERT_TRUE(
      register_mesh_peer(registry, new_mesh_peer("builder", "Builder", "building", {"edit"})));
  EXPECT_EQ(registry.capability_index.at("edit"), std::vector<std::string>{"builder"});
  // When the last peer leaves a word, the key itself must go. An empty list left behind would
  // still make contains() true.
  EXPECT_FALSE(registry.capability_index.contains("implement"));
  EXPECT_FALSE(registry.capability_index.contains("verify"));

  // A shared word lists the peer registered last at the end, once.
  ASSERT_TRUE(
      register_mesh_peer(registry, new_mesh_peer("critic", "Critic", "review", {"review"})));
  ASSERT_TRUE(
      register_mesh_peer(registry, new_mesh_peer("reviewer", "Reviewer", "review", {"review"})));
  // The same registration a second time: the old index entry has to be removed before the new one
  // is added, or "reviewer" would be listed twice.
  ASSERT_TRUE(
      register_mesh_peer(registry, new_mesh_peer("reviewer", "Reviewer", "review", {"review"})));
  EXPECT_EQ(registry.capability_index.at("review"),
            (std::vector<std::string>{"critic", "reviewer"}));
}

TEST(MeshRegistry, RefusesEmptyFieldsAndStampsEpochRegistrations) {
  MeshRegistry registry;
  struct Case {
    MeshPeer peer;
    std::string error;
  };
  // Space, newline and tab all count as empty. The second case has a blank name and a blank role
  // and reports the name, which fixes the order of the checks.
  const std::vector<Case> cases = {
      {new_mesh_peer(" ", "N", "R", {}), "Registry error: peer id cannot be empty"},
      {new_mesh_peer("i", "\n", "", {}), "Registry error: peer name cannot be empty"},
      {new_mesh_peer("i", "N", "\t", {}), "Registry error: peer role cannot be empty"},
  };
  for (const auto& c : cases) {
    auto done = register_mesh_peer(registry, c.peer);
    ASSERT_FALSE(done);
    EXPECT_EQ(fmt_mesh_error(done.error()), c.error);
  }
  // The checks come before the insert, so a refused peer leaves nothing behind.
  EXPECT_TRUE(registry.peers.empty());

  MeshPeer epoch = new_mesh_peer("a", "A", "r", {});
  // A zero time means "not set": registration replaces it with the time it also writes to
  // last_seen_at.
  epoch.registered_at = Time{};
  ASSERT_TRUE(register_mesh_peer(registry, epoch));
  EXPECT_EQ(registry.peers.at("a").registered_at, registry.peers.at("a").last_seen_at);
  MeshPeer old = new_mesh_peer("b", "B", "r", {});
  // Any other time is kept, even one only 1000 seconds after the epoch, so an earlier registration
  // date survives.
  old.registered_at = Time{std::chrono::seconds(1000)};
  ASSERT_TRUE(register_mesh_peer(registry, old));
  EXPECT_EQ(registry.peers.at("b").registered_at, Time{std::chrono::seconds(1000)});
}

TEST(MeshBoard, RefusesBlankPostsAndKeepsTheNewest500) {
  auto state = init_local_mesh();
  ASSERT_EQ(state->board.posts.size(), 1u);
  EXPECT_EQ(state->board.posts[0].author, "system");
  EXPECT_EQ(state->board.posts[0].topic, "mesh");
  EXPECT_EQ(state->board.posts[0].kind, MeshPostKind::Note);

  // Both fields are blank here and the author is reported, so it is checked before the content.
  auto refused = post_mesh_board_message(state->board, "  ", "\n", MeshPostKind::Note, {});
  EXPECT_EQ(fmt_mesh_error(refused.error()), "Board error: author cannot be empty");
  refused = post_mesh_board_message(state->board, "system", "\n", MeshPostKind::Note, {});
  EXPECT_EQ(fmt_mesh_error(refused.error()), "Board error: content cannot be empty");

  // The opening post and these 499 make exactly 500, so nothing is dropped yet and "system" is
  // still in front.
  for (int i = 0; i < 499; ++i) {
    ASSERT_TRUE(
        post_mesh_board_message(state->board, "a", std::to_string(i), MeshPostKind::Note, {}));
  }
  EXPECT_EQ(state->board.posts.front().author, "system");
  // Post 501 pushes out the oldest one, the system post, which leaves "0" to "499".
  ASSERT_TRUE(post_mesh_board_message(state->board, "a", "499", MeshPostKind::Note, {}));
  EXPECT_EQ(state->board.posts.size(), 500u);
  EXPECT_EQ(state->board.posts.front().content, "0");
  EXPECT_EQ(state->board.posts.back().content, "499");
}

TEST(MeshTasks, RefusesBlankTitlesAndKeepsSpaces) {
  EXPECT_EQ(fmt_mesh_error(create_mesh_task("   ", "p", {}).error()),
            "Dispatch error: task title cannot be empty");
  EXPECT_EQ(fmt_mesh_error(create_mesh_task("t", " ", {}).error()),
            "Dispatch error: task payload cannot be empty");
  auto task = create_mesh_task("  word  ", "p", {});
  ASSERT_TRUE(task);
  // Trimming serves only the check for blank titles; the title is stored as given.
  EXPECT_EQ(task->title, "  word  ");
  EXPECT_EQ(task->id.size(), 36u);
}

TEST(MeshDispatch, LogsEveryNamedAttemptAndPostsAcceptedOnes) {
  auto state = init_local_mesh();
  const MeshTask task = *create_mesh_task("T", "p", {});

  // A blank target is refused before the log is touched, unlike an unknown or offline peer, whose
  // attempt is logged.
  auto blank = dispatch_mesh_task(state->dispatch_log, task, "  ", state->registry, state->board);
  EXPECT_EQ(fmt_mesh_error(blank.error()), "Dispatch error: target cannot be empty");
  EXPECT_TRUE(state->dispatch_log.empty());

  auto missing =
      dispatch_mesh_task(state->dispatch_log, task, "nobody", state->registry, state->board);
  EXPECT_EQ(fmt_mesh_error(missing.error()), "Dispatch error: target peer not found: nobody");
  ASSERT_EQ(state->dispatch_log.size(), 1u);
  EXPECT_FALSE(state->dispatch_log[0].accepted);
  // The log keeps the bare reason; the prefix "Dispatch error: " appears only in the formatted
  // error.
  EXPECT_EQ(state->dispatch_log[0].error, "target peer not found: nobody");
  // The refused dispatch posted nothing: the one post is still the opening one.
  EXPECT_EQ(state->board.posts.size(), 1u);

  // Set directly in the registry, since dispatch reads the flag at the time of the call. The peer
  // is found but refused.
  state->registry.peers.at("planner").online = false;
  auto offline =
      dispatch_mesh_task(state->dispatch_log, task, "planner", state->registry, state->board);
  EXPECT_EQ(fmt_mesh_error(offline.error()), "Dispatch error: target peer is offline: planner");
  EXPECT_EQ(state->dispatch_log.size(), 2u);

  auto ack =
      dispatch_mesh_task(state->dispatch_log, task, "builder", state->registry, state->board);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->task_id, task.id);
  EXPECT_TRUE(state->dispatch_log.back().accepted);
  EXPECT_EQ(state->dispatch_log.back().target, "builder");
  // The post shows the peer's display name, while the log entry above holds its id.
  EXPECT_EQ(state->board.posts.back().content, "Dispatch 'T' to Builder");
  EXPECT_EQ(state->board.posts.back().topic, task.id);
  EXPECT_EQ(state->board.posts.back().kind, MeshPostKind::Task);
}

TEST(MeshLoop, RunsRoundsToItsLimitAndStopsOnAFailedRound) {
  auto state = init_local_mesh();
  // Captures state by reference, so each call works on the same loop, log and board, and the
  // effects of the rounds add up.
  auto tick = [&] {
    return tick_mesh_loop(state->loop, state->registry, state->dispatch_log, state->board);
  };
  EXPECT_EQ(fmt_mesh_error(tick().error()), "Loop coordination error: loop is not active");
  EXPECT_EQ(fmt_mesh_error(start_mesh_loop(state->loop, " ", 2).error()),
            "Loop coordination error: goal cannot be empty");
  // A limit of 2 lets the test see one round that leaves the loop active and one that ends it.
  ASSERT_TRUE(start_mesh_loop(state->loop, "G", 2));

  auto first = tick();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->rounds.size(), 1u);
  const auto& round = first->rounds[0];
  EXPECT_EQ(round.status, MeshRoundStatus::Completed);
  EXPECT_EQ(round.result, "dispatched to 3 peer(s)");
  EXPECT_EQ(round.task.title, "Mesh loop round 1");
  EXPECT_EQ(round.task.payload, "Goal: G\nRound: 1");
  std::vector<std::string> targets;
  for (const auto& d : round.dispatches) targets.push_back(d.target);
  // One round sends the same task to each online peer, in id order.
  EXPECT_EQ(targets, (std::vector<std::string>{"builder", "planner", "reviewer"}));
  // The round's own post comes after those of its dispatches, so it is the last on the board.
  EXPECT_EQ(state->board.posts.back().content, "Completed mesh round 1 for: G");
  EXPECT_EQ(state->board.posts.back().topic, "round:1");
  EXPECT_EQ(first->peer_count, 3u);
  EXPECT_TRUE(first->active);

  auto second = tick();
  ASSERT_TRUE(second);
  // Reaching the limit switches the loop off within the tick itself; no stop call is needed, and
  // the next tick is refused.
  EXPECT_FALSE(second->active);
  EXPECT_EQ(second->rounds.back().index, 2u);
  EXPECT_EQ(fmt_mesh_error(tick().error()), "Loop coordination error: loop is not active");

  // A restart clears the rounds, never the log; with every peer offline the round fails.
  ASSERT_TRUE(start_mesh_loop(state->loop, "H", 0));
  EXPECT_EQ(state->loop.max_rounds, 1u);
  EXPECT_TRUE(state->loop.rounds.empty());
  // Two rounds to three peers each: 2 * 3 = 6 entries, still there after the restart.
  EXPECT_EQ(state->dispatch_log.size(), 6u);
  for (auto& [id, peer] : state->registry.peers) peer.online = false;
  const auto posts = state->board.posts.size();
  auto failed = tick();
  // With no peer to send to, the tick returns an error and also changes the loop: it goes inactive
  // and keeps the failed round, but iteration stays 0 because the round does not count as done.
  EXPECT_EQ(fmt_mesh_error(failed.error()), "Dispatch error: no online peers match task");
  EXPECT_FALSE(state->loop.active);
  EXPECT_EQ(state->loop.iteration, 0u);
  ASSERT_EQ(state->loop.rounds.size(), 1u);
  EXPECT_EQ(state->loop.rounds[0].status, MeshRoundStatus::Failed);
  // Unlike a log entry, the round stores the formatted error with its prefix.
  EXPECT_EQ(state->loop.rounds[0].error, "Dispatch error: no online peers match task");
  EXPECT_EQ(state->board.posts.size(), posts);
  // No target was chosen, so there was no attempt to log and the count stays at 6.
  EXPECT_EQ(state->dispatch_log.size(), 6u);
}

TEST(MeshRecords, WriteEngineTimesInZAndEveryKey) {
  auto state = init_local_mesh();
  const auto post = to_json(state->board.posts[0]);
  EXPECT_TRUE(post["created_at"].get<std::string>().ends_with("Z")) << post.dump();
  EXPECT_EQ(post["kind"], "Note");
  const auto peer = to_json(state->registry.peers.at("planner"));
  // An endpoint that is not set is written as null instead of being left out, so readers can rely
  // on the key.
  EXPECT_TRUE(peer["endpoint"].is_null());
  EXPECT_EQ(peer["capabilities"], nlohmann::json({"plan", "decompose", "context"}));
  // The tracker writes UTC with a numeric offset where the engine's records end in Z, so the two
  // texts differ even for the same moment.
  EXPECT_TRUE(tracker_now_text().ends_with("+00:00"));
}

}  // namespace
}  // namespace zelk::mesh
