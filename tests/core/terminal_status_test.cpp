/*
 * Checks how the records for terminals are put together from two sources: the state stored on a
 * workspace surface and the session running in the terminal service. The first two tests feed the
 * two converters hand-made values and need no process. The TerminalStatusTest cases start real
 * shells and go through the core functions that list terminals, find a surface or walk a pane
 * tree. Both sources are keyed by the surface id, so a test can set up one side without the other
 * and see which of them the record follows.
 */
#include "core/terminal_status.h"

#include <gtest/gtest.h>

#include "core/terminal_queries.h"
#include "terminal/service.h"
#include "terminal_fixture.h"

namespace zelk::core::testing {
namespace {

using workspace::SurfaceType;
using workspace::TerminalLifecycleStatus;

TEST(TerminalStatusNames, LiveStatusFollowsTheSession) {
  struct Case {
    bool running;
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> error;
    std::string status;
  };
  // Running wins over whatever else the session carries: exit code 2 with an error still reads
  // "running". Once it has stopped, an error text or a nonzero code makes it "failed". Code 0 and
  // no code at all both read "exited".
  const Case cases[] = {
      {true, std::nullopt, std::nullopt, "running"},
      {true, 2, "ignored while running", "running"},
      {false, 0, std::nullopt, "exited"},
      {false, std::nullopt, std::nullopt, "exited"},
      {false, 2, std::nullopt, "failed"},
      {false, std::nullopt, "pty read failed", "failed"},
  };
  // One surface id serves the whole table, since the status must depend on the session alone.
  const auto surface = text::Uuid::new_v4();
  for (const auto& c : cases) {
    terminal::SessionInfo info;
    info.shell = terminal::ShellKind::custom_text("/bin/sh");
    info.executable = "/bin/sh";
    info.running = c.running;
    info.exit_code = c.exit_code;
    info.error = c.error;
    info.pid = 42;
    const auto record = live_terminal_info(surface, info);
    EXPECT_EQ(record.status, c.status);
    EXPECT_EQ(record.id, "surface:" + surface.to_string());
    EXPECT_EQ(record.shell, "/bin/sh");
    EXPECT_EQ(record.pid, 42u);
    // Title and restart count belong to the stored state, so a record made from a session alone
    // has no title and a count of 0.
    EXPECT_FALSE(record.title);
    EXPECT_EQ(record.restart_count, 0u);
  }
}

TEST(TerminalStatusNames, StoredFailedTerminalIsNotRunning) {
  workspace::TerminalSurfaceState state;
  state.status = TerminalLifecycleStatus::Failed;
  state.error = "Failed to spawn shell: x";
  state.title = "build";
  state.restart_count = 3;
  const auto record = stored_terminal_info(text::Uuid::new_v4(), state);
  EXPECT_EQ(record.status, "failed");
  EXPECT_FALSE(record.running);
  // A stored state has no process behind it, so the record must leave the pid empty instead of
  // answering 0.
  EXPECT_FALSE(record.pid);
  EXPECT_EQ(record.error, "Failed to spawn shell: x");
  EXPECT_EQ(record.title, "build");
  EXPECT_EQ(record.restart_count, 3u);
  // The state above names no shell, so this is the default a record ends up with.
  EXPECT_EQ(record.shell, "powershell.exe");
}

class TerminalStatusTest : public TerminalTest {};

TEST_F(TerminalStatusTest, ListJoinsStoredAndLiveTerminalsInIdOrder) {
  const auto live = make_running();
  // An unstarted terminal: stored only.
  auto plain = create_workspace(core(), "Plain", std::nullopt);
  ASSERT_TRUE(plain);
  const auto plain_id = *parse_workspace_handle(plain->handle);
  // Kept for its handle, by which the loop below recognises this record.
  const auto stored_only = made_in(plain_id, workspace(plain_id).panes[0].surfaces[0].id);
  // A session whose surface no workspace holds any more.
  const auto orphan = text::Uuid::new_v4();
  terminal::SpawnRequest request;
  request.shell = terminal::ShellKind::custom_text("/bin/sh");
  request.executable = "/bin/sh";
  // Spawned straight on the terminal service under a fresh id, so the session exists while no
  // workspace has a surface for it.
  ASSERT_TRUE(terminals().spawn_session(orphan, request));
  // The title is put on the stored side while the pid comes from the session. The record for this
  // terminal must show both, which proves that the two sides were joined.
  ASSERT_TRUE(change_terminal_state(core(), live.workspace, live.surface,
                                    [](auto& s) { s.title = "editor"; }));
  // A terminal surface without a state of its own whose session runs: the session speaks.
  auto bare = create_workspace(core(), "Bare", std::nullopt);
  ASSERT_TRUE(bare);
  const auto bare_id = *parse_workspace_handle(bare->handle);
  const auto stateless = workspace(bare_id).panes[0].surfaces[0].id;
  {
    // The guard ends with this block, so the manager is unlocked again before the spawn and the
    // listing.
    auto manager = core().lock_workspace_manager();
    (*manager->get_workspace(bare_id))->panes[0].surfaces[0].terminal.reset();
  }
  ASSERT_TRUE(terminals().spawn_session(stateless, request));

  const auto list = list_terminals(core());
  // Live, stored only, orphan and stateless make four. If the live terminal were listed once from
  // each side instead of joined, the count would be five.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                             [](const auto& a, const auto& b) { return a.id < b.id; }));
  for (const auto& record : list) {
    if (record.id == live.handle) {
      EXPECT_TRUE(record.running);
      EXPECT_TRUE(record.pid);
      EXPECT_EQ(record.status, "running");
      EXPECT_EQ(record.title, "editor");
    } else if (record.id == stored_only.handle) {
      EXPECT_FALSE(record.running);
      EXPECT_FALSE(record.pid);
      EXPECT_EQ(record.status, "starting");
    } else if (record.id == surface_handle(stateless)) {
      EXPECT_TRUE(record.running);
      EXPECT_EQ(record.status, "running");
      EXPECT_EQ(record.restart_count, 0u);
    } else {
      // Whatever matches none of the three handles above must be the orphan, so a record with an
      // unexpected id fails here.
      EXPECT_EQ(record.id, surface_handle(orphan));
      EXPECT_TRUE(record.running);
      EXPECT_EQ(record.restart_count, 0u);
      EXPECT_FALSE(record.title);
    }
  }
}

TEST_F(TerminalStatusTest, StateOfABrowserSurfaceIsNotFound) {
  const auto t = make_running();
  auto browser =
      create_surface(core(), t.workspace_handle, SurfaceType::Browser, std::nullopt, std::nullopt);
  ASSERT_TRUE(browser);
  const auto id = *parse_entity_handle(browser->surface, "surface");
  // The surface exists but is a browser, and the error is the one for a terminal surface that is
  // not there.
  EXPECT_EQ(terminal_surface_state(core(), t.workspace, id).error(),
            "terminal surface not found: " + id.to_string());
  // The browser's id is no terminal either, so this also shows that the workspace is checked
  // first. The first 21 characters are exactly "Workspace not found: ", which cuts off the random
  // id.
  EXPECT_EQ(terminal_surface_state(core(), text::Uuid::new_v4(), id).error().text.substr(0, 21),
            "Workspace not found: ");

  // The lookup goes by id and finds the browser surface too. Its answer has two layers: the outer
  // one tells whether the lookup worked, the inner one is empty when no workspace holds the id, as
  // in the last check.
  auto location = find_terminal_surface(core(), id);
  ASSERT_TRUE(location && *location);
  EXPECT_EQ((*location)->workspace, t.workspace);
  EXPECT_FALSE(*find_terminal_surface(core(), text::Uuid::new_v4()));
}

// Terminal commands find their surface through the manager's lookup memory; a workspace
// closed the way the front end closes it leaves nothing of itself there.
TEST_F(TerminalStatusTest, AClosedWorkspaceLeavesNoSurfaceInTheLookup) {
  const auto kept = make_running();
  // This lookup puts the kept surface into the memory. It is the one entry still counted at the
  // end.
  ASSERT_TRUE(find_terminal_surface(core(), kept.surface));
  for (int round = 0; round < 3; ++round) {
    const auto passing = add_running(make_running());
    // The surface is looked up before the close so that the memory has an entry for the close to
    // remove.
    auto found = find_terminal_surface(core(), passing.surface);
    ASSERT_TRUE(found && *found);
    ASSERT_TRUE(close_workspace_cmd(core(), passing.workspace_handle));
    EXPECT_FALSE(*find_terminal_surface(core(), passing.surface));
  }
  // One entry is left after three rounds. A close that forgot to clean up would leave more, and so
  // would a failed lookup that was remembered.
  EXPECT_EQ(core().lock_workspace_manager()->remembered_surface_count(), 1u);
}

TEST_F(TerminalStatusTest, FirstRunningTerminalWalksDepthFirst) {
  // Pane: A (browser), B (terminal); child pane: C (terminal).
  const auto a = text::Uuid::new_v4(), b = text::Uuid::new_v4(), c = text::Uuid::new_v4();
  workspace::Pane child;
  child.surfaces.push_back(
      {c, SurfaceType::Terminal, "c", true, workspace::TerminalSurfaceState{}, {}});
  workspace::Pane pane;
  pane.surfaces.push_back({a, SurfaceType::Browser, "a", false, std::nullopt, {}});
  pane.surfaces.push_back(
      {b, SurfaceType::Terminal, "b", true, workspace::TerminalSurfaceState{}, {}});
  pane.children.push_back(child);
  const std::vector<workspace::Pane> panes{pane};

  // The browser is left out, and b comes before c because a pane's own surfaces are visited before
  // its child panes.
  EXPECT_EQ(collect_all_terminal_surface_ids(panes), (std::vector<text::Uuid>{b, c}));
  // Both terminals have a stored state but no session yet, so neither counts as running.
  EXPECT_FALSE(first_running_terminal(panes, terminals()));

  terminal::SpawnRequest quits;
  quits.shell = terminal::ShellKind::custom_text("/bin/sh");
  quits.executable = "/bin/sh";
  quits.args = {"-c", "exit 0"};
  ASSERT_TRUE(terminals().spawn_session(b, quits));
  // The wait is needed because b comes first in the walk: while its shell was still alive, b would
  // be the right answer. The panes belong to no workspace, hence the default workspace id.
  ASSERT_TRUE(wait_session_ended(made_in(text::Uuid{}, b)));
  auto stays = quits;
  // Without the "exit 0" command the shell stays open. Now b has a session that ended and c one
  // that runs, so the walk must pass over b instead of stopping at the first session it meets.
  stays.args = {};
  ASSERT_TRUE(terminals().spawn_session(c, stays));
  EXPECT_EQ(first_running_terminal(panes, terminals()), c);
}

}  // namespace
}  // namespace zelk::core::testing
