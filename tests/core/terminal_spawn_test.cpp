/*
 * Starts real shells through spawn_terminal and ensure_workspace_terminal, and checks the answers
 * against the workspace, the live processes and, where a store is attached, the saved rows. Ensure
 * leaves a running terminal alone, restarts terminals whose sessions are gone in their own panes,
 * and makes a new terminal when none can come back. The tests reach these cases by different ways
 * of ending a shell: stop_session removes the session only, destroy_surface also leaves the
 * terminal Exited, and typing exit leaves an ended session registered. Tests that look at saved
 * rows attach the store before they make the workspace.
 */
#include "core/terminal_spawn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/spawn_spec.h"
#include "core/terminal_control.h"
#include "core/terminal_surfaces.h"
#include "second_request.h"
#include "support/processes.h"
#include "terminal/service.h"
#include "terminal_fixture.h"

namespace zelk::core::testing {
namespace {

using nlohmann::json;
using workspace::SurfaceType;
using workspace::TerminalLifecycleStatus;

class TerminalSpawnTest : public TerminalTest {
 protected:
  TerminalSpawnSpec default_spec() {
    auto spec = build_terminal_spawn_spec(core(), SpawnInputs{});
    EXPECT_TRUE(spec) << spec.error();
    return *spec;
  }
  // Returns the JSON answer. An error is recorded as a test failure and becomes a null JSON value,
  // so the caller's comparison still runs and fails as well.
  json ensure(const MadeTerminal& t) {
    auto answer = ensure_workspace_terminal(core(), t.workspace_handle);
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(json());
  }
  std::size_t root_panes(const MadeTerminal& t) { return workspace(t.workspace).panes.size(); }
};

TEST_F(TerminalSpawnTest, SpawnOpensALiveTerminalInANewPane) {
  // With no workspace yet, a spawn without a handle has nowhere to go. The same call succeeds once
  // make_running has made a workspace, and its pane lands there, giving two.
  EXPECT_EQ(spawn_terminal(core(), default_spec(), std::nullopt).error(),
            "an active workspace is required");
  const auto t = make_running();
  // The first terminal gets a title so that the missing title checked below shows the new one did
  // not take it over.
  ASSERT_TRUE(update_terminal_metadata(core(), t.handle, "first", std::nullopt));

  auto info = spawn_terminal(core(), default_spec(), std::nullopt);
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->running);
  EXPECT_EQ(info->status, "running");
  EXPECT_EQ(info->restart_count, 0u);
  EXPECT_FALSE(info->title);
  EXPECT_EQ(info->shell, "/bin/sh");
  EXPECT_EQ(root_panes(t), 2u);
  EXPECT_TRUE(process_alive(*info->pid));

  // A well-formed handle of a workspace that does not exist and a malformed handle fail with
  // different texts.
  const std::string unknown = "workspace:00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(spawn_terminal(core(), default_spec(), unknown).error(),
            "Workspace not found: 00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(spawn_terminal(core(), default_spec(), "ws").error(),
            "invalid workspace handle, expected workspace:<uuid>");
}

// A spawn answered with an error must not leave its shell or its pane behind: the store
// refused to save the new terminal, so the front end never hears of either.
TEST_F(TerminalSpawnTest, SpawnThatTheStoreRefusesStopsItsShell) {
  auto stored = attach_store();
  const auto t = make_running();
  // Taken after the first shell is up, so the comparison at the end is about the refused spawn's
  // shell alone.
  const auto shells_before = zelk::testing::live_children(::getpid());
  {
    // The inner block gives the connection back before the spawn has to save through the same
    // store. The trigger makes each later insert into workspaces fail with its own message, which
    // the spawn's error must carry.
    auto conn = stored->lock();
    ASSERT_TRUE(
        conn->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON workspaces BEGIN "
                            "SELECT RAISE(ABORT, 'disk on fire'); END"));
  }
  auto refused = spawn_terminal(core(), default_spec(), t.workspace_handle);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("disk on fire"), std::string::npos) << refused.error();

  // Its pane and surface went with it: the workspace is as it was before the spawn.
  ASSERT_EQ(workspace(t.workspace).panes.size(), 1u);
  ASSERT_EQ(workspace(t.workspace).panes[0].surfaces.size(), 1u);
  EXPECT_EQ(workspace(t.workspace).panes[0].surfaces[0].id, t.surface);
  // A stopped process may take a moment to disappear from the list of children, so the list is
  // polled rather than compared once.
  EXPECT_TRUE(zelk::testing::wait_until(
      [&] { return zelk::testing::live_children(::getpid()) == shells_before; }));
}

TEST_F(TerminalSpawnTest, RunningTerminalIsReportedAndNothingChanges) {
  auto stored = attach_store();
  const auto t = make_running();
  // An unchanged time stamp on the row shows that ensure did not save the workspace again.
  const auto rows = list_workspace_rows(*stored)->front().updated_at;
  EXPECT_EQ(ensure(t), json({{"ok", true}, {"created", false}, {"reason", "already_running"}}));
  EXPECT_EQ(list_workspace_rows(*stored)->front().updated_at, rows);
  EXPECT_EQ(root_panes(t), 1u);
}

TEST_F(TerminalSpawnTest, TerminalsWithoutSessionsComeBackWithTheirOutput) {
  auto stored = attach_store();
  const auto a = make_running();
  const auto b = add_running(a);
  const auto c = add_running(a);
  for (const auto* t : {&a, &b}) {
    write(*t, "echo kept$((1+1))\n");
    ASSERT_TRUE(wait_output(*t, "kept2"));
  }
  // The capture has to come after both outputs have arrived and before the sessions are stopped,
  // since the restored terminals get their old output from it.
  ASSERT_TRUE(capture_scrollback(core(), a.workspace));
  // Sessions gone without a kill, as after a host restart; c's shell can no longer start.
  for (const auto* t : {&a, &b, &c}) ASSERT_TRUE(*terminals().stop_session(t->surface));
  // Changes the stored state after the session is gone, so the bad path is met only when ensure
  // tries to start the shell again.
  ASSERT_TRUE(change_terminal_state(core(), c.workspace, c.surface,
                                    [](auto& s) { s.executable = "/nonexistent/sh"; }));

  // Three terminals are tried and two start. The failure of c neither turns the answer into an
  // error nor stops the others, and no new terminal is made because some came back.
  EXPECT_EQ(ensure(a), json({{"ok", true}, {"created", false}, {"restored", 2}}));
  for (const auto* t : {&a, &b}) {
    const auto s = state(*t);
    EXPECT_EQ(s.status, TerminalLifecycleStatus::Running);
    EXPECT_TRUE(s.restored_after_restart);
    EXPECT_EQ(s.restart_count, 1u);
    EXPECT_NE(output(*t).find("kept2"), std::string::npos);  // old output in front
    EXPECT_TRUE(process_alive(shell_pid(t->surface)));
    // Reads the row back from the store, to show that the new status was saved and not just
    // changed in memory.
    EXPECT_EQ(saved_state(*stored, *t)->status, TerminalLifecycleStatus::Running);
  }
  EXPECT_EQ(state(c).status, TerminalLifecycleStatus::Failed);
  EXPECT_TRUE(state(c).error->starts_with("Failed to spawn shell: /nonexistent/sh: "));
  EXPECT_EQ(saved_state(*stored, c)->status, TerminalLifecycleStatus::Failed);
  // Still the three panes from before: restored terminals keep their places, and the failed one
  // keeps its pane too.
  EXPECT_EQ(root_panes(a), 3u);
}

TEST_F(TerminalSpawnTest, ConsoleSetUpArgumentsDropTheOldOutput) {
  const auto t = make_running();
  write(t, "echo kept$((1+1))\n");
  ASSERT_TRUE(wait_output(t, "kept2"));
  ASSERT_TRUE(capture_scrollback(core(), t.workspace));
  ASSERT_TRUE(*terminals().stop_session(t.surface));
  ASSERT_TRUE(change_terminal_state(core(), t.workspace, t.surface, [](auto& s) {
    // To sh, everything after the # is a comment, so a normal shell starts while the arguments
    // still contain the console set-up text that makes ensure leave out the captured output.
    s.args = {"-c", "exec sh # [Console]::OutputEncoding"};
  }));
  EXPECT_EQ(ensure(t)["restored"], 1);
  // Reading from offset 0 without truncation covers the new session's output from its very first
  // byte, so the old text is absent and not merely out of range.
  const auto chunk = read_terminal_output(core(), t.handle, 0, std::nullopt);
  EXPECT_EQ(chunk->bytes.find("kept2"), std::string::npos);
  EXPECT_FALSE(chunk->truncated);
}

// A second ensure arrives while the first one's new shell starts: it finds that terminal
// rather than making another.
TEST_F(TerminalSpawnTest, ConcurrentEnsuresMakeOneTerminal) {
  const auto t = make_running();
  ASSERT_TRUE(*destroy_surface(core(), t.handle));  // nothing runs and nothing comes back
  std::optional<Result<json>> second_answer;
  {
    SecondRequest second(core());
    terminal::TerminalHooks hooks;
    // The second ensure is started from inside the first one's spawn, before the new session is
    // registered. That puts it in the gap where a terminal is on its way but not yet listed.
    hooks.before_register = [&](const text::Uuid&) {
      second.run_once(
          [&] { second_answer = ensure_workspace_terminal(core(), t.workspace_handle); });
    };
    terminals().set_hooks(hooks);
    auto first = ensure_workspace_terminal(core(), t.workspace_handle);
    // The join comes first, because second_answer is written by the other request. The hooks are
    // then cleared before the block ends, since the hook refers to locals of this block.
    second.join();
    terminals().set_hooks({});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["created"], true);
  }
  ASSERT_TRUE(second_answer);
  ASSERT_TRUE(*second_answer) << second_answer->error();
  EXPECT_EQ(**second_answer,
            json({{"ok", true}, {"created", false}, {"reason", "already_running"}}));
  // Two panes are the killed terminal's and the single new one; a duplicate from the second
  // request would make three panes and two sessions.
  EXPECT_EQ(root_panes(t), 2u);
  EXPECT_EQ(terminals().list_sessions().size(), 1u);
}

// A workspace whose terminal carries the default state (as a snapshot without terminal state
// reads) names the Windows default shell; this machine's default starts in its place.
TEST_F(TerminalSpawnTest, StoredWindowsDefaultShellComesBack) {
  auto made = create_workspace(core(), "W", std::nullopt);
  ASSERT_TRUE(made) << made.error();
  const auto id = *parse_workspace_handle(made->handle);
  const auto t = made_in(id, workspace(id).panes.front().surfaces.front().id);
  // Checks the starting point: without this shell name in the state, the restore below would not
  // exercise the replacement of the default shell.
  ASSERT_EQ(state(t).shell, "powershell.exe");

  EXPECT_EQ(ensure(t), json({{"ok", true}, {"created", false}, {"restored", 1}}));
  EXPECT_EQ(state(t).status, TerminalLifecycleStatus::Running);
  EXPECT_TRUE(process_alive(shell_pid(t.surface)));
}

// Three reasons for having nothing to bring back, each in a workspace of its own so that the panes
// of one case do not affect the next.
TEST_F(TerminalSpawnTest, NewTerminalWhenNoneCanComeBack) {
  // Killed: it stays down and a new one is made beside it.
  const auto killed = make_running();
  ASSERT_TRUE(*destroy_surface(core(), killed.handle));
  auto made = ensure(killed);
  EXPECT_EQ(made["ok"], true);
  EXPECT_EQ(made["created"], true);
  // Both handles must be strings before they are read as such, because get<std::string>() throws
  // on another JSON type.
  ASSERT_TRUE(made["surface"].is_string() && made["pane"].is_string());
  const auto pane = *parse_entity_handle(made["pane"].get<std::string>(), "pane");
  // The new pane is added at the end of the list, after the killed terminal's pane, which stays.
  EXPECT_EQ(workspace(killed.workspace).panes.back().id, pane);
  EXPECT_EQ(state(killed).status, TerminalLifecycleStatus::Exited);
  EXPECT_TRUE(process_alive(
      shell_pid(*parse_entity_handle(made["surface"].get<std::string>(), "surface"))));

  // Ended by itself: its session is still registered, so it is not brought back.
  const auto ended = make_running();
  write(ended, "exit\n");
  ASSERT_TRUE(wait_session_ended(ended));
  EXPECT_EQ(ensure(ended)["created"], true);
  EXPECT_EQ(root_panes(ended), 2u);

  // Only a browser surface.
  const auto browsing = make_running();
  // The browser is made before the terminal's pane is closed, so the workspace has a pane
  // throughout. The terminal's pane is still the front one, as the browser's is added behind it.
  auto browser = create_surface(core(), browsing.workspace_handle, SurfaceType::Browser,
                                std::nullopt, std::nullopt);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(close_pane(core(), browsing.workspace_handle,
                         pane_handle(workspace(browsing.workspace).panes.front().id)));
  EXPECT_EQ(ensure(browsing)["created"], true);

  const std::string unknown = "workspace:00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(ensure_workspace_terminal(core(), unknown).error(),
            "Workspace not found: 00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(ensure_workspace_terminal(core(), "pane:x").error(),
            "invalid workspace handle, expected workspace:<uuid>");
}

}  // namespace
}  // namespace zelk::core::testing
