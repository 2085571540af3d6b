/*
 * Runs the pane commands against a live core and checks both sides of the result: the stored pane
 * tree and the shell processes behind it. The fixture makes one workspace with a terminal, so a
 * test starts from a single root leaf and grows the tree with its split helper. Trees are read
 * back as copies taken under the manager lock, so a copy goes stale with the next command and has
 * to be fetched again. Refusals are mostly compared by their full text.
 */
#include "core/pane_ops.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/workspace_ops.h"
#include "core_fixture.h"

namespace zelk::core::testing {
namespace {

using workspace::SplitDirection;
using workspace::SurfaceType;
using workspace::TerminalLifecycleStatus;

class PaneOpsTest : public CoreTest {
 protected:
  // A new workspace holds one leaf with one surface, so taking the front element finds both. A
  // failed assertion here makes the test framework skip the test body, which keeps tests from
  // running on empty handles.
  void SetUp() override {
    auto made = create_workspace_with_terminal(core(), "W", std::nullopt, std::nullopt);
    ASSERT_TRUE(made) << made.error().error;
    ws_ = made->handle;
    root_ = pane_handle(workspace().panes.front().id);
    first_surface_ = workspace().panes.front().surfaces.front().id;
  }
  workspace::Workspace workspace() {
    // The lock ends when this function returns. The workspace is returned by value, so a test can
    // inspect it and call further commands without holding the manager.
    auto manager = core().lock_workspace_manager();
    return **manager->get_workspace(*parse_workspace_handle(ws_));
  }
  workspace::Pane pane(const std::string& handle) {
    auto w = workspace();
    // The lookup result is dereferenced unchecked, so the handle must name a pane in the tree; a
    // container is found as well as a leaf.
    return *workspace::find_pane(w.panes, *parse_entity_handle(handle, "pane"));
  }
  PaneSplitResult split(const std::string& pane, SplitDirection d = SplitDirection::Horizontal) {
    auto result = split_pane(core(), ws_, pane, d, std::nullopt);
    // A refused split marks the test as failed but lets it go on with empty handles.
    EXPECT_TRUE(result) << result.error();
    return result.value_or(PaneSplitResult{});
  }

  std::string ws_;
  std::string root_;
  text::Uuid first_surface_;
};

TEST_F(PaneOpsTest, SplitStartsAShellInTheNewPane) {
  const auto result = split(root_, SplitDirection::Vertical);
  EXPECT_NE(result.pane_a, root_);  // the split pane's id now names the container
  EXPECT_NE(result.pane_b, root_);
  const auto container = pane(root_);
  EXPECT_EQ(container.split_direction, SplitDirection::Vertical);
  ASSERT_EQ(container.children.size(), 2u);
  // The old surface moves down into the first child with its id unchanged, so the running shell
  // stays attached to it.
  EXPECT_EQ(container.children[0].surfaces.front().id, first_surface_);

  const auto fresh = pane(result.pane_b);
  ASSERT_EQ(fresh.surfaces.size(), 1u);
  EXPECT_EQ(surface_handle(fresh.surfaces[0].id), result.surface);
  EXPECT_EQ(fresh.surfaces[0].label, "sh");
  EXPECT_EQ(fresh.surfaces[0].terminal->status, TerminalLifecycleStatus::Running);
  EXPECT_EQ(workspace().active_pane, fresh.id);
  EXPECT_TRUE(process_alive(shell_pid(result.surface)));

  // The handle that could be split above now names a container, so the same call is refused, and
  // the child count shows that nothing was added.
  auto again = split_pane(core(), ws_, root_, SplitDirection::Vertical, std::nullopt);
  EXPECT_EQ(again.error(), "Layout error: Only a leaf pane can be split");
  EXPECT_EQ(pane(root_).children.size(), 2u);
}

TEST_F(PaneOpsTest, ClosingAContainerStopsEveryShellBelowIt) {
  const auto top = split(root_);
  const auto below = split(top.pane_b, SplitDirection::Vertical);
  // root_ -> [pane_a (first shell), pane_b -> [below.pane_a, below.pane_b]]
  const auto kept = shell_pid(first_surface_);
  // The pids are read while the sessions exist, since after the close there is no session to look
  // them up by.
  const std::uint32_t closed[] = {shell_pid(top.surface), shell_pid(below.surface)};
  for (auto pid : closed) ASSERT_TRUE(process_alive(pid));

  ASSERT_TRUE(close_pane(core(), ws_, top.pane_b));
  for (auto pid : closed) EXPECT_TRUE(wait_gone(pid)) << pid;
  EXPECT_TRUE(process_alive(kept));
  // Three shells were started and two were closed, so one session may remain. This also catches
  // sessions that are kept after their process has ended.
  EXPECT_EQ(terminals().list_sessions().size(), 1u);
}

TEST_F(PaneOpsTest, CloseRefusalsStopNothing) {
  const auto kept = shell_pid(first_surface_);
  const std::string unknown = "pane:00000000-0000-4000-8000-000000000001";
  // The calls run while this array is built; the loop below only reads their outcomes. The last
  // case pairs a valid pane with an unknown workspace, so the workspace alone can be the cause.
  const std::pair<Result<void>, std::string> cases[] = {
      {close_pane(core(), ws_, root_), "Internal error: Cannot close the last pane in a workspace"},
      {close_pane(core(), ws_, unknown), "pane not found: 00000000-0000-4000-8000-000000000001"},
      {close_pane(core(), ws_, "surface:" + first_surface_.to_string()),
       "invalid pane handle, expected pane:<uuid>"},
      {close_pane(core(), "workspace:00000000-0000-4000-8000-000000000002", root_),
       "Workspace not found: 00000000-0000-4000-8000-000000000002"},
  };
  for (const auto& [outcome, error] : cases) {
    ASSERT_FALSE(outcome) << error;
    EXPECT_EQ(outcome.error(), error);
  }
  EXPECT_TRUE(process_alive(kept));

  // A pane whose shell already ended closes without complaint.
  const auto extra = split(root_);
  // The newline submits the command, and waiting for the process to vanish makes the close below
  // meet a shell that has already ended.
  ASSERT_TRUE(terminals().write_session(*parse_entity_handle(extra.surface, "surface"), "exit\n"));
  ASSERT_TRUE(wait_gone(shell_pid(extra.surface)));
  EXPECT_TRUE(close_pane(core(), ws_, extra.pane_b));
}

TEST_F(PaneOpsTest, CreateSurfaceAppendsOrSplits) {
  auto browser = create_surface(core(), ws_, SurfaceType::Browser, std::nullopt, std::nullopt);
  ASSERT_TRUE(browser) << browser.error();
  EXPECT_EQ(workspace().panes.size(), 2u);  // a new root pane
  // The fixture answers pid 0 for a surface that has no process.
  EXPECT_EQ(shell_pid(browser->surface), 0u);
  EXPECT_EQ(pane(browser->handle).surfaces[0].surface_type, SurfaceType::Browser);

  auto term =
      create_surface(core(), ws_, SurfaceType::Terminal, SplitDirection::Vertical, std::nullopt);
  ASSERT_TRUE(term) << term.error();
  EXPECT_EQ(workspace().panes.size(), 2u);  // the active (browser) pane was split
  // The browser's pane handle now names the container made by the split, just as root_ does after
  // a split.
  EXPECT_EQ(pane(browser->handle).children.size(), 2u);
  EXPECT_TRUE(process_alive(shell_pid(term->surface)));
  EXPECT_EQ(workspace().active_pane, *parse_entity_handle(term->handle, "pane"));
}

TEST_F(PaneOpsTest, ShellThatCannotStartLeavesAFailedSurface) {
  profiles_.profiles[0].executable = "/nonexistent/sh";
  // The core caches the profile list, so the broken path takes effect only once this refresh runs
  // discovery again.
  core().list_terminal_profiles(true);
  auto result = split_pane(core(), ws_, root_, SplitDirection::Horizontal, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("Failed to spawn shell: /nonexistent/sh: "));
  const auto w = workspace();
  // The split stays in the tree although the call answers an error: the second leaf keeps the
  // failed surface, with the same error text and a restart request.
  const auto& leaves = w.panes.front().children;
  ASSERT_EQ(leaves.size(), 2u);
  const auto& state = *leaves[1].surfaces.front().terminal;
  EXPECT_EQ(state.status, TerminalLifecycleStatus::Failed);
  EXPECT_EQ(state.error, result.error());
  EXPECT_TRUE(state.restart_requested);
}

TEST_F(PaneOpsTest, LayoutChangesAndTheirRefusals) {
  const auto s = split(root_);
  // This value is a delta, while the ratio call below takes the ratio itself. The stored ratio is
  // held between 0.1 and 0.9, so 0.05 becomes 0.1.
  ASSERT_TRUE(resize_pane(core(), ws_, s.pane_a, 0.5));
  EXPECT_DOUBLE_EQ(pane(s.pane_a).split_ratio, 0.9);
  ASSERT_TRUE(set_pane_split_ratio(core(), ws_, s.pane_a, 0.05));
  EXPECT_DOUBLE_EQ(pane(s.pane_a).split_ratio, 0.1);
  ASSERT_TRUE(balance_panes(core(), ws_));
  // The call is a toggle whose answer is the new state: true when the pane is now maximized, false
  // when the second call restores it.
  EXPECT_EQ(*maximize_pane(core(), ws_, s.pane_a), true);
  EXPECT_EQ(*maximize_pane(core(), ws_, s.pane_a), false);
  ASSERT_TRUE(focus_pane(core(), ws_, s.pane_a));
  EXPECT_EQ(workspace().active_pane, *parse_entity_handle(s.pane_a, "pane"));
  ASSERT_TRUE(swap_panes(core(), ws_, s.pane_a, s.pane_b));
  // A swap exchanges the surfaces and leaves the pane ids in place, so pane_a now shows what
  // pane_b held.
  EXPECT_EQ(pane(s.pane_a).surfaces.front().id, *parse_entity_handle(s.surface, "surface"));

  // pane_a is still the active pane and still the left one, so moving right must reach pane_b.
  auto moved = focus_pane_direction(core(), ws_, workspace::FocusDirection::Right);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, s.pane_b);

  // Cuts off the five characters of "pane:", because the error texts carry the bare id.
  const std::string root_id = root_.substr(5);
  // NaN and infinity are refused rather than clamped. Focusing a container gives the same answer
  // as an unknown id, since only a leaf can take the focus.
  const std::pair<Result<void>, std::string> refusals[] = {
      {resize_pane(core(), ws_, s.pane_a, std::nan("")),
       "Layout error: Pane resize delta must be finite"},
      {set_pane_split_ratio(core(), ws_, s.pane_a, INFINITY),
       "Layout error: Pane split ratio must be finite"},
      {focus_pane(core(), ws_, root_), "Pane not found: " + root_id},
      {focus_pane(core(), ws_, "pane:00000000-0000-4000-8000-000000000003"),
       "Pane not found: 00000000-0000-4000-8000-000000000003"},
      {move_pane(core(), ws_, root_, root_), "Internal error: Cannot move a pane into itself"},
      {move_pane(core(), ws_, s.pane_a, s.pane_b),
       "Layout error: Move target must be a split container"},
      {swap_panes(core(), ws_, root_, s.pane_a), "Layout error: Only leaf panes can be swapped"},
      {swap_panes(core(), ws_, s.pane_a, "pane:x"),
       "invalid pane id: invalid character: found `x` at 1"},
  };
  for (const auto& [outcome, error] : refusals) {
    ASSERT_FALSE(outcome) << error;
    EXPECT_EQ(outcome.error(), error);
  }
  // This call answers a bool on success, so it does not fit the table of void results above.
  EXPECT_EQ(maximize_pane(core(), ws_, root_).error(),
            "Layout error: Only a leaf pane can be maximized");

  split(s.pane_b);  // pane_b becomes a container below root_
  // The target has to be a container for this refusal to show, because a leaf target can already
  // be turned down for not being one.
  EXPECT_EQ(move_pane(core(), ws_, root_, s.pane_b).error(),
            "Layout error: Cannot move a pane into one of its descendants");
}

TEST_F(PaneOpsTest, FocusByDirectionWithOneLeafMovesNowhere) {
  auto moved = focus_pane_direction(core(), ws_, workspace::FocusDirection::Left);
  ASSERT_TRUE(moved);
  // Having no neighbour counts as success with an empty value, so callers must check the optional
  // as well as the result.
  EXPECT_FALSE(*moved);
}

}  // namespace
}  // namespace zelk::core::testing
