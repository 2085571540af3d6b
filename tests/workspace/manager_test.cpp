/*
 * Drives a WorkspaceManager through its public calls and checks the resulting pane tree, the
 * active pane, the focus history, the error texts and the lifecycle events. A test starts either
 * from create_workspace or from a tree drawn with the layout helpers, which the fixture's load()
 * sends through the snapshot writer and reader. The fixture's observer gathers events in one list,
 * so tests clear that list after their set-up and then compare exactly what the next calls emit.
 * Copies of a workspace taken before a call serve as the reference for what must stay unchanged.
 */
#include "workspace/manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "workspace/layouts.h"
#include "workspace/snapshot.h"

namespace zelk::workspace {
namespace {

using namespace testing;
using Kind = LifecycleEvent::Kind;

// A manager that records its lifecycle events.
class Manager : public ::testing::Test {
 protected:
  Manager() {
    // The callback captures this and appends to the fixture's list. Both members are already
    // constructed when the constructor body runs, so the list is ready before the first event can
    // arrive.
    m.add_observer([this](const LifecycleEvent& e) { events.push_back(e); });
  }

  std::vector<Kind> kinds() const {
    std::vector<Kind> out;
    for (const auto& e : events) out.push_back(e.kind);
    return out;
  }

  // Brings a hand-drawn layout in through the snapshot path.
  Uuid load(Workspace w) {
    // The checks here are EXPECT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns one. Clearing the events at the end lets a test compare the
    // list from empty.
    auto text = write_workspace_snapshot_json(w);
    EXPECT_TRUE(text) << text.error();
    auto imported = m.import_workspace_snapshot(*text);
    EXPECT_TRUE(imported) << imported.error().to_string();
    events.clear();
    return imported->id;
  }

  // This reaches the manager's own object, not a copy. Tests use it to read the state after a
  // call, and also to write fields such as active_pane directly, which bypasses the focus history,
  // the time stamps and the events. The values that tests keep from create_workspace are copies
  // and do not follow later changes.
  Workspace& ws(const Uuid& id) { return **m.get_workspace(id); }
  std::string tree(const Uuid& id) { return shape(ws(id).panes); }

  WorkspaceManager m;
  std::vector<LifecycleEvent> events;
};

// ---- Workspaces ----

TEST_F(Manager, CreateBuildsOneTerminalPaneAndActivatesWithoutFocusEvents) {
  Workspace first = m.create_workspace("Alpha", "/work/alpha");
  ASSERT_EQ(first.panes.size(), 1u);
  const Pane& p = first.panes[0];
  EXPECT_EQ(p.label, "Alpha");
  EXPECT_EQ(first.active_pane, p.id);
  ASSERT_EQ(p.surfaces.size(), 1u);
  const Surface& s = p.surfaces[0];
  EXPECT_EQ(s.label, "Terminal");
  EXPECT_EQ(s.surface_type, SurfaceType::Terminal);
  EXPECT_TRUE(s.active);
  EXPECT_EQ(p.active_surface, s.id);
  ASSERT_TRUE(s.terminal);
  EXPECT_EQ(s.terminal->cwd, "/work/alpha");
  EXPECT_EQ(s.terminal->status, TerminalLifecycleStatus::Starting);
  EXPECT_EQ(s.terminal->shell, "powershell.exe");
  EXPECT_EQ(s.terminal->cols, 120);
  EXPECT_EQ(s.terminal->rows, 40);
  EXPECT_EQ(first.metadata.created_at, first.metadata.updated_at);
  EXPECT_EQ(first.metadata.last_active, first.metadata.created_at);
  EXPECT_EQ(first.config.auto_save_interval_secs, 30u);
  EXPECT_TRUE(validate_workspace(first));
  EXPECT_EQ(m.focus_history(first.id)->current, p.id);

  Workspace second = m.create_workspace("Beta", std::nullopt);
  EXPECT_EQ(m.active_workspace(), second.id);
  EXPECT_FALSE(second.panes[0].surfaces[0].terminal->cwd);
  // Creating Beta takes the active role from Alpha, yet the list holds only the two PaneCreated
  // events. Alpha's last_active also keeps its old value, so creation does not count as leaving
  // the other workspace.
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::PaneCreated, Kind::PaneCreated}));
  EXPECT_EQ(ws(first.id).metadata.last_active, first.metadata.last_active);
}

TEST_F(Manager, RenameSelectAndCloseReportMissingWorkspaces) {
  const Uuid stranger = Uuid::new_v4();
  // One text serves all the calls because each of them reports the missing workspace itself,
  // whatever its other arguments are. A refused call also emits no event.
  const std::string expected = "Workspace not found: " + stranger.to_string();
  EXPECT_EQ(m.rename_workspace(stranger, "x").error().to_string(), expected);
  EXPECT_EQ(m.select_workspace(stranger).error().to_string(), expected);
  EXPECT_EQ(m.close_workspace(stranger).error().to_string(), expected);
  EXPECT_EQ(m.export_workspace_snapshot(stranger).error().to_string(), expected);
  EXPECT_EQ(m.list_workspace_panes(stranger).error().to_string(), expected);
  EXPECT_EQ(m.split_pane(stranger, SurfaceType::Terminal, std::nullopt).error().to_string(),
            expected);
  EXPECT_EQ(m.focus_pane_in_direction(stranger, FocusDirection::Up).error().to_string(), expected);
  EXPECT_EQ(m.equalize_pane_sizes(stranger).error().to_string(), expected);
  EXPECT_TRUE(events.empty());
}

TEST_F(Manager, RenameStampsAndAnEmptyNameFailsOnlyAtExport) {
  Workspace w = m.create_workspace("Alpha", std::nullopt);
  ASSERT_TRUE(m.rename_workspace(w.id, ""));
  EXPECT_EQ(ws(w.id).name, "");
  // Equality is allowed because creation and rename can fall within the same clock tick.
  EXPECT_GE(ws(w.id).metadata.updated_at, w.metadata.updated_at);
  EXPECT_EQ(m.export_workspace_snapshot(w.id).error().to_string(),
            "Serialization error: workspace name cannot be empty");
}

TEST_F(Manager, SelectEmitsLostThenGainedAndStampsBoth) {
  Workspace a = m.create_workspace("A", std::nullopt);
  Workspace b = m.create_workspace("B", std::nullopt);
  events.clear();
  ASSERT_TRUE(m.select_workspace(a.id));
  ASSERT_EQ(events.size(), 2u);
  // B was created last and is therefore the active one. The loss for B has to come before the gain
  // for A, and neither event carries a pane.
  EXPECT_EQ(events[0], (LifecycleEvent{Kind::WorkspaceFocusLost, b.id, std::nullopt}));
  EXPECT_EQ(events[1], (LifecycleEvent{Kind::WorkspaceFocusGained, a.id, std::nullopt}));
  EXPECT_EQ(m.active_workspace(), a.id);
  EXPECT_GE(*ws(b.id).metadata.last_active, *b.metadata.last_active);

  // Selecting the active one again: gained only.
  events.clear();
  ASSERT_TRUE(m.select_workspace(a.id));
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::WorkspaceFocusGained}));
}

TEST_F(Manager, ClosingTheActiveWorkspacePassesTheRoleOnQuietly) {
  Workspace a = m.create_workspace("A", std::nullopt);
  Workspace b = m.create_workspace("B", std::nullopt);
  Workspace c = m.create_workspace("C", std::nullopt);
  events.clear();
  ASSERT_TRUE(m.close_workspace(c.id));
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::WorkspaceClosing}));
  ASSERT_TRUE(m.active_workspace());
  // Which of the remaining workspaces takes over is left open, so the test accepts either. What is
  // fixed is that one of them does, and that the change emits no focus events: WorkspaceClosing is
  // the only event.
  EXPECT_TRUE(*m.active_workspace() == a.id || *m.active_workspace() == b.id);
  EXPECT_EQ(m.focus_history(c.id), nullptr);
  EXPECT_EQ(m.list_workspaces().size(), 2u);

  ASSERT_TRUE(m.close_workspace(a.id));
  ASSERT_TRUE(m.close_workspace(b.id));
  EXPECT_FALSE(m.active_workspace());
  EXPECT_TRUE(m.list_workspaces().empty());
}

TEST_F(Manager, ExportImportRoundTripAndImportReplacesSilently) {
  Workspace a = m.create_workspace("A", "/p");
  ASSERT_TRUE(m.split_pane(a.id, SurfaceType::Browser, SplitDirection::Vertical));
  auto text = m.export_workspace_snapshot(a.id);
  ASSERT_TRUE(text);

  // A second, empty manager shows that the text alone is enough to rebuild the workspace. As
  // nothing is active there, the imported workspace takes that role and its active pane starts the
  // history.
  WorkspaceManager other;
  auto imported = other.import_workspace_snapshot(*text);
  ASSERT_TRUE(imported) << imported.error().to_string();
  EXPECT_EQ(*imported, ws(a.id));
  EXPECT_EQ(other.active_workspace(), a.id);  // none was active
  EXPECT_EQ(other.focus_history(a.id)->current, ws(a.id).active_pane);

  // Importing over an open workspace replaces it, starts a new history, emits nothing and
  // leaves the active workspace alone.
  Workspace b = m.create_workspace("B", std::nullopt);
  // The split left its new pane in the history, and this focus adds the first child, so at least
  // two panes are remembered. A length of 1 after the import therefore means that the history was
  // started afresh and not carried over.
  ASSERT_TRUE(m.focus_pane(a.id, ws(a.id).panes[0].children[0].id));
  events.clear();
  auto again = m.import_workspace_snapshot(*text);
  ASSERT_TRUE(again);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(m.active_workspace(), b.id);
  EXPECT_EQ(m.focus_history(a.id)->recent.size(), 1u);
  EXPECT_EQ(m.list_workspaces().size(), 2u);

  auto bad = m.import_workspace_snapshot("{\"schema\":\"x\",\"schema_version\":1}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, WorkspaceError::Kind::Serialization);
  // rfind with position 0 can only match at the very start, so this tests the prefix and leaves
  // the rest of the message free.
  EXPECT_EQ(bad.error().to_string().rfind("Serialization error: ", 0), 0u);
}

TEST_F(Manager, ImportMovesAnActiveContainerToTheFirstLeaf) {
  Workspace w = layout({H("root", {leaf("a"), leaf("b")})}, "b");
  std::string text = *write_workspace_snapshot_json(w);
  // Point the active pane at the container, which only the reader's repair can mend.
  const std::string b = "\"active_pane\":\"" + named("b").to_string() + "\"";
  // The search relies on the writer putting no space after the colon. If the text were not found,
  // find would return npos and replace would throw out_of_range. Focus was on b before the edit,
  // so ending at a shows that the reader picks the first leaf of the container.
  text.replace(text.find(b), b.size(), "\"active_pane\":\"" + named("root").to_string() + "\"");
  auto imported = m.import_workspace_snapshot(text);
  ASSERT_TRUE(imported) << imported.error().to_string();
  EXPECT_EQ(imported->active_pane, named("a"));
}

TEST_F(Manager, FocusHistoryKeepsTwentyDistinctPanesNewestFirst) {
  FocusHistory h;
  std::vector<Uuid> ids;
  for (int i = 0; i < 25; ++i) ids.push_back(Uuid::new_v4());
  // With room for 20 of the 25 ids, the five oldest, ids[0] to ids[4], fall off the end. That
  // leaves ids[24] at the front and ids[5] at the back.
  for (const auto& id : ids) h.record(id);
  EXPECT_EQ(h.recent.size(), 20u);
  EXPECT_EQ(h.recent.front(), ids[24]);
  EXPECT_EQ(h.recent.back(), ids[5]);
  // This id is already in the list, so it moves to the front and is not added a second time; the
  // length stays 20. Forgetting it later makes the next newest, ids[24], current again and leaves
  // 19.
  h.record(ids[10]);
  EXPECT_EQ(h.recent.front(), ids[10]);
  EXPECT_EQ(h.recent.size(), 20u);
  h.record(ids[10]);  // already current: nothing
  EXPECT_EQ(h.recent.size(), 20u);
  h.forget(ids[10]);
  EXPECT_EQ(h.current, ids[24]);
  EXPECT_EQ(h.recent.size(), 19u);
  FocusHistory one;
  one.record(ids[0]);
  one.forget(ids[0]);
  EXPECT_FALSE(one.current);
}

// ---- Splits ----

TEST_F(Manager, SplittingTheFirstPaneMakesAContainerAndAnEmptyActiveLeaf) {
  Workspace w = m.create_workspace("Alpha", std::nullopt);
  const Uuid original = w.panes[0].id;
  events.clear();
  auto r = m.split_leaf_pane(w.id, original, SplitDirection::Horizontal);
  ASSERT_TRUE(r);
  const Workspace& after = ws(w.id);
  const Pane& container = after.panes[0];
  // The old id stays with the position in the tree, which is now a container, while the content
  // moves into a new first child. A caller that still holds the old id therefore names a container
  // afterwards, and splitting that id again is refused further down.
  EXPECT_EQ(container.id, original);
  EXPECT_EQ(container.label, "Split");
  EXPECT_EQ(container.split_direction, SplitDirection::Horizontal);
  EXPECT_TRUE(container.surfaces.empty());
  ASSERT_EQ(container.children.size(), 2u);
  const Pane& a = container.children[0];
  const Pane& b = container.children[1];
  EXPECT_EQ(a.id, r->first);
  EXPECT_EQ(b.id, r->second);
  EXPECT_EQ(a.label, "Alpha");
  EXPECT_EQ(a.surfaces, w.panes[0].surfaces);
  EXPECT_EQ(a.active_surface, w.panes[0].active_surface);
  EXPECT_EQ(a.metadata, w.panes[0].metadata);
  // The number is the count of panes before the split plus one, and containers are counted too.
  // One pane gives "Pane 2" here.
  EXPECT_EQ(b.label, "Pane 2");
  EXPECT_TRUE(b.surfaces.empty());
  EXPECT_EQ(a.split_ratio, 0.5);
  EXPECT_EQ(b.split_ratio, 0.5);
  EXPECT_EQ(after.active_pane, b.id);
  EXPECT_EQ(m.focus_history(w.id)->current, b.id);
  EXPECT_EQ(events, (std::vector<LifecycleEvent>{{Kind::PaneCreated, w.id, b.id},
                                                 {Kind::LayoutChanged, w.id, std::nullopt}}));

  // Three panes now: the next new pane is "Pane 4".
  auto again = m.split_leaf_pane(w.id, b.id, SplitDirection::Vertical);
  ASSERT_TRUE(again);
  EXPECT_EQ(find_pane(ws(w.id).panes, again->second)->label, "Pane 4");

  auto container_split = m.split_leaf_pane(w.id, original, SplitDirection::Vertical);
  EXPECT_EQ(container_split.error().to_string(), "Layout error: Only a leaf pane can be split");
  const Uuid stranger = Uuid::new_v4();
  EXPECT_EQ(m.split_leaf_pane(w.id, stranger, SplitDirection::Vertical).error().to_string(),
            "Pane not found: " + stranger.to_string());
}

TEST_F(Manager, SplittingAMaximizedPaneLeavesNoneMaximized) {
  Uuid id = load(layout({H("root", {leaf("a"), leaf("b")})}, "a"));
  ASSERT_EQ(m.toggle_pane_maximized(id, named("a")), true);
  ASSERT_TRUE(m.split_leaf_pane(id, named("a"), SplitDirection::Vertical));
  // After the split this id belongs to the new container and no longer to the leaf with the old
  // content. The check is that the container did not keep the flag, since only a leaf may be
  // maximized.
  EXPECT_FALSE(find_pane(ws(id).panes, named("a"))->maximized);
  EXPECT_TRUE(validate_workspace(ws(id)));
}

TEST_F(Manager, SplitPaneAddsARootOrSplitsTheActivePane) {
  Workspace w = m.create_workspace("Alpha", std::nullopt);
  auto root = m.split_pane(w.id, SurfaceType::Markdown, std::nullopt);
  ASSERT_TRUE(root);
  // Without a direction nothing is divided: the new pane goes to the end of the root list with its
  // surface already in it, and split is false in the result.
  EXPECT_FALSE(root->split);
  ASSERT_EQ(ws(w.id).panes.size(), 2u);
  const Pane& added = ws(w.id).panes[1];
  EXPECT_EQ(added.id, root->pane);
  EXPECT_EQ(added.label, "Pane 2");
  ASSERT_EQ(added.surfaces.size(), 1u);
  EXPECT_EQ(added.surfaces[0].id, root->surface);
  EXPECT_EQ(added.surfaces[0].label, "Markdown");
  EXPECT_FALSE(added.surfaces[0].terminal);
  EXPECT_EQ(added.active_surface, root->surface);
  EXPECT_EQ(ws(w.id).active_pane, root->pane);

  // Two roots are two strips, so directional focus goes up and down between them.
  auto up = m.focus_pane_in_direction(w.id, FocusDirection::Up);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->pane, w.panes[0].id);
  EXPECT_TRUE(up->moved);

  events.clear();
  // The move up made the first root active, so that is the pane being split. There are two panes
  // at this moment, which gives the label "Pane 3". Filling the new leaf with its terminal adds no
  // event beyond the two that a plain leaf split emits.
  auto split = m.split_pane(w.id, SurfaceType::Terminal, SplitDirection::Vertical);
  ASSERT_TRUE(split);
  EXPECT_TRUE(split->split);
  const Pane* b = find_pane(ws(w.id).panes, split->pane);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->label, "Pane 3");
  ASSERT_EQ(b->surfaces.size(), 1u);
  ASSERT_TRUE(b->surfaces[0].terminal);
  EXPECT_EQ(*b->surfaces[0].terminal, default_terminal_surface_state());  // no cwd
  EXPECT_EQ(ws(w.id).active_pane, split->pane);
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::PaneCreated, Kind::LayoutChanged}));

  // With a direction but no active pane, a root is added.
  ws(w.id).active_pane.reset();
  auto rootless = m.split_pane(w.id, SurfaceType::File, SplitDirection::Horizontal);
  ASSERT_TRUE(rootless);
  EXPECT_FALSE(rootless->split);
  EXPECT_EQ(ws(w.id).panes.back().id, rootless->pane);
}

// ---- Close ----

TEST_F(Manager, ClosingTheLastLeafOrEverythingIsRefused) {
  Workspace w = m.create_workspace("Alpha", std::nullopt);
  EXPECT_EQ(m.close_pane(w.id, w.panes[0].id).error().to_string(),
            "Internal error: Cannot close the last pane in a workspace");
  // Removing the root container would take both leaves with it and leave the workspace empty, so
  // it is refused with the same error as closing a single last leaf. The load also clears the
  // creation event from above, which is why the list must be empty at the end.
  Uuid id = load(layout({H("root", {leaf("a"), leaf("b")})}, "a"));
  EXPECT_EQ(m.close_pane(id, named("root")).error().to_string(),
            "Internal error: Cannot close the last pane in a workspace");
  EXPECT_EQ(m.close_pane(id, named("zz")).error().to_string(),
            "Pane not found: " + named("zz").to_string());
  EXPECT_TRUE(events.empty());
}

TEST_F(Manager, ClosingOneOfTwoChildrenLeavesTheSurvivorInItsPlace) {
  Workspace shape_two = layout({H("root", {leaf("a"), leaf("b")}, 0.7)}, "b");
  // The container has 0.7 and the leaf gets 0.3, so the test can tell whose ratio survives. When b
  // goes, the container disappears and a takes its place with its own 0.3.
  find_pane(shape_two.panes, named("a"))->split_ratio = 0.3;
  Uuid id = load(shape_two);
  ASSERT_TRUE(m.close_pane(id, named("b")));
  EXPECT_EQ(tree(id), "a");
  EXPECT_EQ(ws(id).panes[0].label, "a");
  EXPECT_EQ(ws(id).panes[0].split_ratio, 0.3);
  EXPECT_EQ(ws(id).active_pane, named("a"));
  EXPECT_EQ(events, (std::vector<LifecycleEvent>{{Kind::PaneDestroyed, id, named("b")},
                                                 {Kind::LayoutChanged, id, std::nullopt}}));

  // Nested on the right: the first leaf of the workspace becomes active, not the survivor.
  Uuid nested = load(layout({H("root", {leaf("x"), V("col", {leaf("a"), leaf("b")})})}, "a"));
  // These two calls put b right behind a in the history. Falling back on the history after a is
  // closed would give b, so ending at x shows that the first leaf of the workspace is chosen. The
  // column, left with b alone, is replaced by b.
  ASSERT_TRUE(m.focus_pane(nested, named("b")));
  ASSERT_TRUE(m.focus_pane(nested, named("a")));
  ASSERT_TRUE(m.close_pane(nested, named("a")));
  EXPECT_EQ(tree(nested), "root:H[x,b]");
  EXPECT_EQ(ws(nested).active_pane, named("x"));
  const FocusHistory* h = m.focus_history(nested);
  EXPECT_EQ(h->current, named("x"));
  EXPECT_EQ(std::find(h->recent.begin(), h->recent.end(), named("a")), h->recent.end());

  // Closing a container drops its whole subtree and forgets its leaves.
  Uuid deep = load(layout({H("root", {leaf("x"), V("col", {leaf("a"), leaf("b")})})}, "b"));
  // Taking out the column leaves the root with x alone, so two containers vanish in one call and x
  // becomes the only root.
  ASSERT_TRUE(m.close_pane(deep, named("col")));
  EXPECT_EQ(tree(deep), "x");
  EXPECT_EQ(m.focus_history(deep)->current, named("x"));
  EXPECT_TRUE(validate_workspace(ws(deep)));
}

// ---- Surface lookup ----

// The lookup remembers where surfaces live; a host that opens and closes workspaces all
// day must not keep one entry per surface it ever found.
TEST_F(Manager, TheSurfaceLookupForgetsWhatIsNoLongerThere) {
  const auto first_surface = [&](const Workspace& w) { return w.panes[0].surfaces[0].id; };
  Workspace kept = m.create_workspace("Kept", std::nullopt);
  ASSERT_TRUE(m.locate_surface(first_surface(kept)));

  // Closed workspaces, and a created one whose creation is undone, leave nothing behind.
  for (int round = 0; round < 50; ++round) {
    // Every round looks its surface up before closing the workspace, so that there is an entry to
    // forget. After all rounds only the surface of Kept may be left, which is the count of 1
    // checked below.
    Workspace passing = m.create_workspace("Passing", std::nullopt);
    auto extra = m.split_pane(passing.id, SurfaceType::Terminal, SplitDirection::Horizontal);
    ASSERT_TRUE(extra);
    ASSERT_TRUE(m.locate_surface(extra->surface));
    ASSERT_TRUE(m.close_workspace(passing.id));
  }
  // The checkpoint has to be taken before the creation, when the new id is not yet known. A random
  // id stands for a workspace that does not exist; once the real id is put in its place, rolling
  // back removes the created workspace along with its remembered surface.
  auto before_creation = m.checkpoint(Uuid::new_v4());
  Workspace undone = m.create_workspace("Undone", std::nullopt);
  before_creation.workspace_id = undone.id;
  ASSERT_TRUE(m.locate_surface(first_surface(undone)));
  m.roll_back(std::move(before_creation));
  EXPECT_EQ(m.remembered_surface_count(), 1u);
  EXPECT_FALSE(m.locate_surface(first_surface(undone)));

  // Panes closed inside a workspace that stays are dropped when it is looked through again.
  Uuid closed_surface;
  for (int round = 0; round < 20; ++round) {
    auto extra = m.split_pane(kept.id, SurfaceType::Terminal, SplitDirection::Vertical);
    ASSERT_TRUE(extra);
    ASSERT_TRUE(m.locate_surface(extra->surface));
    ASSERT_TRUE(m.close_pane(kept.id, extra->pane));
    closed_surface = extra->surface;
  }
  // Closing a pane does not drop its entry at once. Each lookup of a new surface goes through the
  // workspace again and drops what earlier rounds left, so 20 rounds end with two entries, Kept's
  // own and the last closed one, instead of 21. The failed lookup that follows removes that last
  // one.
  EXPECT_EQ(m.remembered_surface_count(), 2u);
  EXPECT_FALSE(m.locate_surface(closed_surface));
  EXPECT_EQ(m.remembered_surface_count(), 1u);

  // The splits and closes above moved this surface from pane to pane, but its id stayed the same,
  // so the id from the early copy still finds it.
  auto place = m.locate_surface(first_surface(kept));
  ASSERT_TRUE(place);
  EXPECT_EQ(place->workspace, kept.id);
}

// ---- Swap, resize, ratio, equalize, maximize, focus ----

TEST_F(Manager, SwapExchangesContentButNotPlaces) {
  Uuid id = load(layout({H("root", {leaf("a"), V("col", {leaf("b"), leaf("c")})})}, "a"));
  const Workspace before = ws(id);
  // Swapping a pane with itself succeeds and emits LayoutChanged, although the workspace stays
  // equal to the copy, including its updated_at.
  ASSERT_TRUE(m.swap_panes(id, named("a"), named("a")));
  EXPECT_EQ(ws(id), before);  // not even stamped
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::LayoutChanged}));

  ASSERT_TRUE(m.swap_panes(id, named("a"), named("c")));
  const Pane* a = find_pane(ws(id).panes, named("a"));
  const Pane* c = find_pane(ws(id).panes, named("c"));
  EXPECT_EQ(a->label, "c");
  EXPECT_EQ(a->surfaces[0].id, named("s-c"));
  EXPECT_EQ(a->active_surface, named("s-c"));
  EXPECT_EQ(c->label, "a");
  // The shape text prints ids, and ids stay in their places; label, surfaces and active surface
  // are what trade sides. The active pane is thus still a, which now shows the content that c had.
  EXPECT_EQ(tree(id), "root:H[a,col:V[b,c]]");
  EXPECT_EQ(ws(id).active_pane, named("a"));

  EXPECT_EQ(m.swap_panes(id, named("a"), named("col")).error().to_string(),
            "Layout error: Only leaf panes can be swapped");
  // With both panes missing, the error names the first argument.
  EXPECT_EQ(m.swap_panes(id, named("y"), named("z")).error().to_string(),
            "Pane not found: " + named("y").to_string());
  EXPECT_EQ(m.swap_panes(id, named("a"), named("z")).error().to_string(),
            "Pane not found: " + named("z").to_string());
}

TEST_F(Manager, ResizeAndSetRatioClampAndRefuseNonFiniteFirst) {
  Workspace w = layout({H("root", {leaf("a"), leaf("b")}, 0.85)}, "a");
  Uuid id = load(w);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Finite is checked before the pane is looked up.
  EXPECT_EQ(m.resize_pane(id, named("zz"), nan).error().to_string(),
            "Layout error: Pane resize delta must be finite");
  EXPECT_EQ(m.set_pane_split_ratio(id, named("zz"), -inf).error().to_string(),
            "Layout error: Pane split ratio must be finite");
  EXPECT_EQ(m.resize_pane(id, named("zz"), 0.1).error().to_string(),
            "Pane not found: " + named("zz").to_string());

  struct Case {
    bool absolute;
    double start, value, expected;
  };
  // Results are held between 0.1 and 0.9. As relative steps, 0.85 + 0.2 gives 1.05 and becomes
  // 0.9, while 0.5 - 0.45 gives 0.05 and becomes 0.1. The absolute cases clamp the given value
  // itself and ignore the start.
  for (const auto& c :
       {Case{false, 0.85, 0.2, 0.9}, Case{false, 0.5, -0.45, 0.1}, Case{false, 0.5, 0.5, 0.9},
        Case{true, 0.5, 0.05, 0.1}, Case{true, 0.5, 0.9, 0.9}, Case{true, 0.5, 0.3, 0.3}}) {
    // Writing the start directly keeps the cases independent, so none begins where the one before
    // it ended.
    ws(id).panes[0].split_ratio = c.start;
    auto r = c.absolute ? m.set_pane_split_ratio(id, named("root"), c.value)
                        : m.resize_pane(id, named("root"), c.value);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(ws(id).panes[0].split_ratio, c.expected) << c.start << " " << c.value;
  }
  // Leaves carry a ratio too.
  ASSERT_TRUE(m.resize_pane(id, named("a"), 0.1));
  EXPECT_DOUBLE_EQ(find_pane(ws(id).panes, named("a"))->split_ratio, 0.6);
}

TEST_F(Manager, EqualizeSetsEqualSharesAndStampsOnlyOnChange) {
  Workspace fresh = m.create_workspace("Alpha", std::nullopt);
  ASSERT_TRUE(m.split_leaf_pane(fresh.id, fresh.panes[0].id, SplitDirection::Horizontal));
  const TimePoint stamped = ws(fresh.id).metadata.updated_at;
  events.clear();
  ASSERT_TRUE(m.equalize_pane_sizes(fresh.id));
  // The split already gave the container 0.5, which is the equal share for two children. Nothing
  // changes, so the stamp stays, but LayoutChanged is emitted all the same.
  EXPECT_EQ(ws(fresh.id).metadata.updated_at, stamped);
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::LayoutChanged}));

  Uuid id = load(layout({H("r1", {leaf("a"), leaf("b"), leaf("c")}, 0.8), leaf("d"),
                         V("r3", {V("one", {leaf("e")}, 0.7), leaf("f")}, 0.2)}));
  ASSERT_TRUE(m.equalize_pane_sizes(id));
  const auto& p = ws(id).panes;
  EXPECT_DOUBLE_EQ(p[0].split_ratio, 1.0 / 3);  // a root container ends with 1/k
  EXPECT_DOUBLE_EQ(p[1].split_ratio, 1.0 / 3);  // a root leaf gets 1/n
  // This root separates the two rules: one share of three roots would be 1/3, but its own two
  // children give 1/2, and that value is the one that stays.
  EXPECT_DOUBLE_EQ(p[2].split_ratio, 0.5);
  EXPECT_DOUBLE_EQ(p[2].children[0].split_ratio, 0.7);  // one child: kept
  EXPECT_DOUBLE_EQ(p[0].children[0].split_ratio, 0.5);  // leaves untouched
  // The drawn layout never sets updated_at, so a value later than the default means that this
  // equalize stamped it.
  EXPECT_GT(ws(id).metadata.updated_at, TimePoint{});
}

TEST_F(Manager, MaximizeTogglesMovesTheFlagAndFocuses) {
  Uuid id = load(layout({H("root", {leaf("a"), leaf("b")})}, "a"));
  EXPECT_EQ(m.toggle_pane_maximized(id, named("b")), true);
  EXPECT_EQ(ws(id).active_pane, named("b"));
  EXPECT_EQ(m.focus_history(id)->current, named("b"));
  // Only one pane may be maximized, so maximizing a clears the flag on b. The returned value is
  // the pane's new state.
  EXPECT_EQ(m.toggle_pane_maximized(id, named("a")), true);
  EXPECT_FALSE(find_pane(ws(id).panes, named("b"))->maximized);
  // Moving the focus to b leaves a maximized, which is why the next toggle of a answers false.
  ASSERT_TRUE(m.focus_pane(id, named("b")));
  EXPECT_EQ(m.toggle_pane_maximized(id, named("a")), false);
  EXPECT_EQ(ws(id).active_pane, named("b"));  // restoring does not move the focus
  EXPECT_FALSE(find_pane(ws(id).panes, named("a"))->maximized);
  EXPECT_EQ(m.toggle_pane_maximized(id, named("root")).error().to_string(),
            "Layout error: Only a leaf pane can be maximized");
  EXPECT_EQ(m.toggle_pane_maximized(id, named("zz")).error().to_string(),
            "Pane not found: " + named("zz").to_string());
}

TEST_F(Manager, FocusTakesLeavesOnly) {
  Uuid id = load(layout({H("root", {leaf("a"), leaf("b")})}, "a"));
  // A container is answered like an unknown id, with "Pane not found", even though it is in the
  // tree.
  EXPECT_EQ(m.focus_pane(id, named("root")).error().to_string(),
            "Pane not found: " + named("root").to_string());
  ASSERT_TRUE(m.focus_pane(id, named("b")));
  EXPECT_EQ(ws(id).active_pane, named("b"));
  EXPECT_EQ(m.focus_history(id)->current, named("b"));
  EXPECT_TRUE(events.empty());
}

TEST_F(Manager, DirectionalFocusStartsFromTheHistoryAndStaysWhenNothingLiesThere) {
  Uuid id = load(layout({H("root", {leaf("a"), V("col", {leaf("t"), leaf("b")})})}, "a"));
  const Workspace before = ws(id);
  auto left_edge = m.focus_pane_in_direction(id, FocusDirection::Left);
  ASSERT_TRUE(left_edge);
  // In this layout a fills the left side and t lies above b on the right. Nothing lies left of a,
  // so the call succeeds with the same pane and false, and the workspace stays equal to the copy.
  EXPECT_EQ(*left_edge, (DirectionalFocus{named("a"), false}));
  EXPECT_EQ(ws(id), before);

  auto right = m.focus_pane_in_direction(id, FocusDirection::Right);
  EXPECT_EQ(*right, (DirectionalFocus{named("t"), true}));
  EXPECT_EQ(ws(id).active_pane, named("t"));
  EXPECT_EQ(ws(id).metadata.updated_at, before.metadata.updated_at);  // never stamped
  auto down = m.focus_pane_in_direction(id, FocusDirection::Down);
  EXPECT_EQ(*down, (DirectionalFocus{named("b"), true}));

  // The history wins over the active pane as the start.
  ws(id).active_pane = named("t");
  auto left = m.focus_pane_in_direction(id, FocusDirection::Left);
  EXPECT_EQ(*left, (DirectionalFocus{named("a"), true}));
  EXPECT_TRUE(events.empty());

  // No active pane and no history: the first leaf is the start.
  Uuid bare = load(layout({H("root", {leaf("a"), leaf("b")})}));
  EXPECT_EQ(*m.focus_pane_in_direction(bare, FocusDirection::Right),
            (DirectionalFocus{named("b"), true}));

  // A single leaf is focused and answered.
  Workspace one = m.create_workspace("One", std::nullopt);
  ws(one.id).active_pane.reset();
  EXPECT_EQ(*m.focus_pane_in_direction(one.id, FocusDirection::Left),
            (DirectionalFocus{one.panes[0].id, false}));
  EXPECT_EQ(ws(one.id).active_pane, one.panes[0].id);
}

TEST_F(Manager, MoveEmitsLayoutChangedAndRefusesWithoutEvents) {
  Uuid id = load(layout({H("root", {leaf("a"), V("col", {leaf("b"), leaf("c")})})}, "a"));
  // The target b is a leaf, and the move is refused without an event. Moving into the container
  // col appends a after c; the root then has col as its only child and gives way to it.
  EXPECT_FALSE(m.move_pane(id, named("a"), named("b")));
  EXPECT_TRUE(events.empty());
  ASSERT_TRUE(m.move_pane(id, named("a"), named("col")));
  EXPECT_EQ(tree(id), "col:V[b,c,a]");
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::LayoutChanged}));
  EXPECT_TRUE(validate_workspace(ws(id)));
}

// ---- Limits ----

TEST_F(Manager, GrowingPastThePaneLimitIsRefusedBeforeAnythingChanges) {
  Workspace w = m.create_workspace("Alpha", std::nullopt);
  // Each root pane adds one pane; 255 more reach the limit exactly.
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(m.split_pane(w.id, SurfaceType::File, std::nullopt));
  EXPECT_TRUE(m.export_workspace_snapshot(w.id));
  const Workspace full = ws(w.id);
  const std::string refusal = "Layout error: workspace exceeds 256 pane limit";
  EXPECT_EQ(m.split_pane(w.id, SurfaceType::File, std::nullopt).error().to_string(), refusal);
  EXPECT_EQ(m.split_pane(w.id, SurfaceType::File, SplitDirection::Vertical).error().to_string(),
            refusal);
  // Splitting a leaf turns it into a container with two new children, a gain of two panes, whereas
  // adding a root gains one. With 256 panes in place neither fits.
  EXPECT_EQ(m.split_leaf_pane(w.id, full.panes[0].id, SplitDirection::Vertical)
                .error()
                .to_string(),
            refusal);
  // The comparison covers the whole workspace, stamps included, so the limit has to be checked
  // before the first change is made.
  EXPECT_EQ(ws(w.id), full);
  EXPECT_TRUE(m.export_workspace_snapshot(w.id));
}

TEST_F(Manager, ASplitThatWouldNestTooDeepFailsAtOnce) {
  Workspace w = m.create_workspace("Deep", "/p");
  // Each split of the active pane nests one level deeper and puts a terminal there.
  for (std::size_t depth = 2; depth <= kPaneDepthLimit; ++depth) {
    ASSERT_TRUE(m.split_pane(w.id, SurfaceType::Terminal, SplitDirection::Horizontal)) << depth;
  }
  ASSERT_EQ(pane_tree_depth(ws(w.id).panes), kPaneDepthLimit);
  Pane* deepest = find_pane(ws(w.id).panes, *ws(w.id).active_pane);
  // A list and a map in the deepest pane make the export and import below carry nested values at
  // the greatest depth allowed.
  deepest->surfaces[0].terminal->args = {"-NoLogo", "-NoExit"};
  deepest->metadata.custom_data["k"] = "v";

  const Workspace before = ws(w.id);
  auto refused = m.split_pane(w.id, SurfaceType::Terminal, SplitDirection::Vertical);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Layout error: Split would nest panes deeper than 60 levels");
  EXPECT_EQ(ws(w.id), before);

  // What stands is exported and reads back whole.
  auto text = m.export_workspace_snapshot(w.id);
  ASSERT_TRUE(text) << text.error().to_string();
  WorkspaceManager other;
  auto back = other.import_workspace_snapshot(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, before);

  // Moving a subtree under the deepest container is refused the same way.
  const Uuid deepest_container = *find_parent_id(ws(w.id).panes, deepest->id).value();
  ASSERT_TRUE(m.split_pane(w.id, SurfaceType::Terminal, std::nullopt));
  const Uuid root_leaf = ws(w.id).panes.back().id;
  ASSERT_TRUE(m.move_pane(w.id, root_leaf, deepest_container));  // a leaf still fits
  auto second_root = m.split_pane(w.id, SurfaceType::File, std::nullopt);
  // The deepest container is at level 59, so a single leaf under it reaches 60 and is accepted.
  // This split gives the second root two levels while its id stays with the container, so moving
  // it there would reach 61 and is refused.
  ASSERT_TRUE(m.split_leaf_pane(w.id, second_root->pane, SplitDirection::Vertical));
  auto too_deep = m.move_pane(w.id, second_root->pane, deepest_container);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().to_string(),
            "Layout error: Move would nest panes deeper than 60 levels");
}

}  // namespace
}  // namespace zelk::workspace
