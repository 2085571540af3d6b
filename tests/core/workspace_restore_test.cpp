/*
 * Checks what a host brings back after a restart. A first service makes and saves workspaces and
 * is dropped, then a second service restores them from the same store folder in two steps:
 * restore_workspaces_at_start loads the rows, the selection and the path roots and attaches the
 * store, and restore_terminal_sessions starts the shells of one workspace. Some tests damage rows,
 * the schema or a shell path in between, to see that a fault costs no more than it must. Anything
 * wanted from the first service has to be copied before the restart.
 */
#include "core/workspace_restore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "core/pane_ops.h"
#include "core/terminal_surfaces.h"
#include "core/workspace_ops.h"
#include "core/workspace_rows.h"
#include "core_fixture.h"
#include "services/path_policy.h"
#include "support/temp_folder.h"
#include "workspace/snapshot.h"

namespace zelk::core::testing {
namespace {

using workspace::TerminalLifecycleStatus;

// Workspaces are made and saved by one service, then the service is dropped and a second
// one, as a restarted host would, restores them from the same zelk.db.
class WorkspaceRestoreTest : public CoreTest {
 protected:
  // The store is attached before a workspace is made, so that each change the tests make is saved.
  void SetUp() override { stored_ = attach_store(); }

  std::string create(std::string name) {
    auto made = create_workspace(core(), std::move(name), std::nullopt);
    EXPECT_TRUE(made) << made.error();
    return made ? made->handle : "";
  }
  std::string create_running(std::string name) {
    auto made = create_workspace_with_terminal(core(), std::move(name), std::nullopt, std::nullopt);
    EXPECT_TRUE(made) << made.error().error;
    return made ? made->handle : "";
  }
  static text::Uuid id_of(const std::string& handle) { return *parse_workspace_handle(handle); }

  // Takes the service as an argument because the tests ask both the old and the new one. When the
  // workspace is missing it records a failure and answers an empty one, so the test can go on to
  // its other checks.
  workspace::Workspace workspace_in(CoreService& service, const std::string& handle) {
    auto manager = service.lock_workspace_manager();
    auto w = manager->get_workspace(id_of(handle));
    EXPECT_TRUE(w) << handle;
    return w ? **w : workspace::Workspace{};
  }
  static std::vector<workspace::Workspace> all_in(CoreService& service) {
    auto manager = service.lock_workspace_manager();
    return manager->list_workspaces();
  }
  static std::optional<text::Uuid> active_in(CoreService& service) {
    auto manager = service.lock_workspace_manager();
    return manager->active_workspace();
  }

  // Drops the first service (its shells end with it) and answers a fresh one.
  std::shared_ptr<CoreService> restart() {
    // The service shares the store, so both holders are released before reopen() opens the same
    // folder again. The new service has no store until the restore attaches one. From here on
    // tests use the returned service instead of the old one.
    service_.reset();
    stored_.reset();
    return std::make_shared<CoreService>(std::make_shared<services::HostServices>(),
                                         [] { return sh_profiles(); });
  }
  std::shared_ptr<store::PersistenceStore> reopen() {
    auto opened = store::open_store(store_dir_.path(), core_schema());
    EXPECT_TRUE(opened) << opened.error().to_string();
    return *opened;
  }

  // Writes straight into the row, past the service, so the last-known-good copy in the other table
  // keeps its content.
  void set_primary(const text::Uuid& id, const std::string& text) {
    auto conn = stored_->lock();
    auto st = conn->prepare("UPDATE workspaces SET state_json = ?1 WHERE id = ?2");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind(1, text).bind(2, id.to_string()).run());
  }
  void set_last_known_good(const text::Uuid& id, std::optional<std::string> text) {
    auto conn = stored_->lock();
    // Both statements call the id ?2, so the same final bind serves either. The delete has no text
    // to bind, and its ?1 is skipped.
    auto st = text ? conn->prepare(
                         "UPDATE workspace_snapshots SET state_json = ?1 WHERE workspace_id = ?2")
                   : conn->prepare("DELETE FROM workspace_snapshots WHERE workspace_id = ?2");
    ASSERT_TRUE(st);
    if (text) st->bind(1, *text);
    ASSERT_TRUE(st->bind(2, id.to_string()).run());
  }

  std::shared_ptr<store::PersistenceStore> stored_;
};

TEST_F(WorkspaceRestoreTest, EmptyStoreRestoresNothingAndAttaches) {
  auto second = restart();
  auto restored = restore_workspaces_at_start(*second, reopen());
  ASSERT_TRUE(restored) << restored.error();
  // An empty store is a success with a count of 0, not an error.
  EXPECT_EQ(*restored, 0u);
  EXPECT_TRUE(second->store_handle());
  EXPECT_FALSE(active_in(*second));
  // Attached means saved: a workspace made now is in the store.
  ASSERT_TRUE(create_workspace(*second, "after", std::nullopt));
  EXPECT_EQ(list_workspace_rows(*second->store_handle())->size(), 1u);
}

// The fences come back with the workspaces: a restored host's roots are the restored project
// folders before anything else runs, and every later change of the open workspaces moves
// them, by whatever path it comes.
TEST_F(WorkspaceRestoreTest, RestoredProjectFoldersAreTheRootsAtOnce) {
  zelk::testing::TempFolder first, later;
  ASSERT_TRUE(create_workspace(core(), "a", first.path().string()));

  auto second = restart();
  ASSERT_TRUE(restore_workspaces_at_start(*second, reopen()));
  const auto& policy = second->services().path_policy();
  // Checked before anything else is asked of the new service: the restore itself must have set the
  // roots.
  EXPECT_EQ(policy.allowed_roots(), std::vector{std::filesystem::canonical(first.path())});
  // Lies outside the one project folder, so the policy must refuse it.
  EXPECT_FALSE(policy.resolve_allowed_path("/etc/hostname").has_value());

  auto made = create_workspace(*second, "b", later.path().string());
  ASSERT_TRUE(made) << made.error();
  // The create alone has to extend the roots, as no refresh is called here.
  EXPECT_TRUE(policy.resolve_allowed_path(later.path().string()).has_value());
  ASSERT_TRUE(close_workspace(*second, made->handle));
  // The folder still exists on disk, so the refusal can come only from its root having gone with
  // the workspace.
  EXPECT_FALSE(policy.resolve_allowed_path(later.path().string(), services::PathCheckMode::Strict)
                   .has_value());
}

TEST_F(WorkspaceRestoreTest, WorkspacesLayoutAndSelectionComeBack) {
  const std::string a = create("a");
  const std::string b = create("b");
  const std::string c = create("c");
  const std::string root = "pane:" + workspace_in(core(), b).panes.front().id.to_string();
  ASSERT_TRUE(split_pane(core(), b, root, workspace::SplitDirection::Vertical, std::nullopt));
  ASSERT_TRUE(create_surface(core(), b, workspace::SurfaceType::Markdown,
                             workspace::SplitDirection::Horizontal, std::nullopt));
  // Selects neither the first nor the last one made. The rename after it makes c the newest
  // change, so a restore that simply took the newest row as active would fail.
  ASSERT_TRUE(select_workspace(core(), b));
  ASSERT_TRUE(rename_workspace(core(), c, "see"));
  // Taken before the restart, since the service that holds these workspaces is about to go.
  const auto before = all_in(core());

  auto second = restart();
  auto restored = restore_workspaces_at_start(*second, reopen());
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, 3u);
  EXPECT_EQ(active_in(*second), id_of(b));
  EXPECT_EQ(workspace_in(*second, a).name, "a");
  const auto after = all_in(*second);
  ASSERT_EQ(after.size(), before.size());
  // Comparing by index relies on both services listing the workspaces in the same order, and the
  // id check catches it if they do not.
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].name, before[i].name);
    // Compares the whole pane tree, with the split and the added surfaces.
    EXPECT_EQ(after[i].panes, before[i].panes) << after[i].name;
    EXPECT_EQ(after[i].active_pane, before[i].active_pane) << after[i].name;
  }
}

// What a row whose primary snapshot does not load turns into, by what its last-known-good
// copy holds.
TEST_F(WorkspaceRestoreTest, BrokenPrimarySnapshotsFallBackToTheirLastKnownGoodCopy) {
  struct Case {
    const char* name;
    std::string primary;
    std::optional<std::string> last_known_good;  // none: no copy at all; "=": unchanged
    bool restored;
  };
  // A primary can fail as text cut short or as valid JSON with another schema, and both fall back
  // to the copy. The last copy names the right schema but has nothing else, so it does not load
  // either. Two of the four come back.
  const std::vector<Case> cases = {
      {"not JSON, good copy", "{\"schema\":\"zelk.work", "=", true},
      {"wrong schema, good copy", R"({"schema":"other","schema_version":1})", "=", true},
      {"not JSON, no copy", "garbage", std::nullopt, false},
      {"not JSON, broken copy", "garbage", "{\"schema\":\"zelk.workspace\"}", false},
  };
  std::vector<std::string> handles;
  for (const auto& c : cases) handles.push_back(create(c.name));
  // The newest change is the first row listed, so it becomes active when the stored active
  // workspace cannot be restored.
  const std::string survivor = create("survivor");
  ASSERT_TRUE(select_workspace(core(), handles[2]));  // one that will not come back

  std::map<text::Uuid, std::string> good_copies;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const text::Uuid id = id_of(handles[i]);
    // Read before the damage, since the repaired row is later compared with this text. One star
    // opens the result, the other the optional copy.
    good_copies[id] = **load_last_known_good(*stored_, id);
    // The damage comes after the last select, because saving a workspace again would write a good
    // snapshot over it.
    set_primary(id, cases[i].primary);
    if (!cases[i].last_known_good) {
      set_last_known_good(id, std::nullopt);
    } else if (*cases[i].last_known_good != "=") {
      set_last_known_good(id, cases[i].last_known_good);
    }
  }

  auto second = restart();
  auto store = reopen();
  auto restored = restore_workspaces_at_start(*second, store);
  ASSERT_TRUE(restored) << restored.error();
  // The survivor and the two rows with a good copy make 3.
  std::size_t expected = 1;  // the survivor
  for (const auto& c : cases) expected += c.restored ? 1 : 0;
  EXPECT_EQ(*restored, expected);
  // The saved selection points at a row that could not be restored, so the first restored row
  // takes its place.
  EXPECT_EQ(active_in(*second), id_of(survivor));

  auto rows = list_workspace_rows(*store);
  ASSERT_TRUE(rows);
  // Five rows, though three workspaces were restored. The broken ones stay in the store with their
  // content.
  EXPECT_EQ(rows->size(), cases.size() + 1);  // nothing is deleted
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const text::Uuid id = id_of(handles[i]);
    auto manager = second->lock_workspace_manager();
    EXPECT_EQ(manager->get_workspace(id).has_value(), cases[i].restored);
    manager.unlock();
    auto row = std::find_if(rows->begin(), rows->end(), [&](auto& r) { return r.id == id; });
    ASSERT_NE(row, rows->end());
    // A restored row was repaired with its copy; the others are left as they were.
    EXPECT_EQ(row->state_json, cases[i].restored ? good_copies[id] : cases[i].primary);
  }
}

TEST_F(WorkspaceRestoreTest, BrokenSchemaLeavesTheStoreDetached) {
  create("kept");
  {
    auto conn = stored_->lock();
    // An index under a table's name: the migrations cannot create that table.
    ASSERT_TRUE(
        conn->execute_batch("DROP TABLE app_state; CREATE INDEX app_state ON workspaces(name)"));
  }
  auto second = restart();
  auto restored = restore_workspaces_at_start(*second, reopen());
  ASSERT_FALSE(restored);
  EXPECT_TRUE(restored.error().text.starts_with("SQLite error: ")) << restored.error();
  // A failed restore must not leave the store attached, or the service would save into a database
  // whose schema is incomplete. The row "kept" is not loaded either.
  EXPECT_FALSE(second->store_handle());
  EXPECT_TRUE(all_in(*second).empty());
  // Without a store every save succeeds without effect.
  EXPECT_TRUE(create_workspace(*second, "memory only", std::nullopt));
}

TEST_F(WorkspaceRestoreTest, RestoredTerminalsGetNewShellsWithTheirOldOutput) {
  const std::string w = create_running("w");
  const text::Uuid wid = id_of(w);
  const std::string root = "pane:" + workspace_in(core(), w).panes.front().id.to_string();
  auto split = split_pane(core(), w, root, workspace::SplitDirection::Horizontal, std::nullopt);
  ASSERT_TRUE(split) << split.error();
  auto created =
      create_surface(core(), w, workspace::SurfaceType::Terminal, std::nullopt, std::nullopt);
  ASSERT_TRUE(created) << created.error();
  // The split moved the first terminal from the root pane into its first child, so its id is
  // looked up there.
  const text::Uuid first = workspace_in(core(), w).panes.front().children[0].surfaces[0].id;
  const text::Uuid killed = *parse_entity_handle(split->surface, "surface");
  const text::Uuid broken = *parse_entity_handle(created->surface, "surface");

  // As the shell works out 42 itself, the marker cannot be matched by the echo of the typed line.
  ASSERT_TRUE(terminals().write_session(first, "echo restore-marker-$((6*7))\n"));
  ASSERT_TRUE(zelk::testing::wait_until([&] {
    auto tail = terminals().read_scrollback_tail(first, 65536);
    return tail && tail->data.find("restore-marker-42") != std::string::npos;
  }));
  // Copies the output from the live sessions into the workspace's state. It has to happen before
  // the restart, which ends those sessions.
  ASSERT_TRUE(capture_scrollback(core(), wid));
  {
    auto manager = core().lock_workspace_manager();
    auto& ws = **manager->get_workspace(wid);
    // Tells the restore to leave this terminal without a shell, as if the user had ended it.
    workspace::find_surface(ws.panes, killed)->terminal->restart_requested = false;
    // Changes just the stored path, so the shell running now is untouched and the next start
    // fails.
    workspace::find_surface(ws.panes, broken)->terminal->executable = "/no/such/shell";
  }
  // The two edits above were made in memory, so they need this save to reach the second service.
  ASSERT_TRUE(core().persist_workspace(wid));

  auto second = restart();
  ASSERT_TRUE(restore_workspaces_at_start(*second, reopen()));
  // The first step brought back workspaces without any process. The shells are started here, for
  // one workspace at a time.
  auto started = restore_terminal_sessions(*second, wid);
  ASSERT_TRUE(started) << started.error();
  // Of three terminals one starts, one is passed over and one fails. The failure is noted on its
  // surface and does not make the whole call fail.
  EXPECT_EQ(*started, 1u);

  auto& live = second->terminals();
  EXPECT_TRUE(live.session_exists(first));
  EXPECT_FALSE(live.session_exists(killed));
  EXPECT_FALSE(live.session_exists(broken));
  auto seeded = live.read_scrollback_tail(first, 65536);
  ASSERT_TRUE(seeded);
  // The new shell was never given the echo command, so the marker can come only from the saved
  // output.
  EXPECT_NE(seeded->data.find("restore-marker-42"), std::string::npos);

  // The outcome is in memory and in the store alike.
  auto reloaded = workspace::read_workspace_snapshot_json(
      list_workspace_rows(*second->store_handle())->front().state_json);
  ASSERT_TRUE(reloaded) << reloaded.error();
  // Runs the same checks on the copy in memory and on the one read back from the store.
  for (const workspace::Workspace& ws : {workspace_in(*second, w), *reloaded}) {
    const auto& running = *workspace::find_surface(ws.panes, first)->terminal;
    EXPECT_EQ(running.status, TerminalLifecycleStatus::Running);
    EXPECT_TRUE(running.restored_after_restart);
    // The count was 0 before, and bringing the terminal back counts as one restart.
    EXPECT_EQ(running.restart_count, 1u);
    EXPECT_EQ(workspace::find_surface(ws.panes, killed)->terminal->restart_requested, false);
    const auto& failed = *workspace::find_surface(ws.panes, broken)->terminal;
    EXPECT_EQ(failed.status, TerminalLifecycleStatus::Failed);
    EXPECT_TRUE(failed.error && failed.error->starts_with("Failed to spawn shell: "))
        << failed.error.value_or("(none)");
  }

  // A second round finds the shell running and nothing else to bring back.
  auto again = restore_terminal_sessions(*second, wid);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 0u);
  const text::Uuid unknown = text::Uuid::new_v4();
  // An unknown workspace is an error, unlike one that has nothing to start.
  EXPECT_EQ(restore_terminal_sessions(*second, unknown).error(),
            "Workspace not found: " + unknown.to_string());
}

TEST_F(WorkspaceRestoreTest, AWorkspaceWithNoTerminalToStartIsStillSaved) {
  const std::string w = create("quiet");
  const text::Uuid wid = id_of(w);
  {
    // Nothing to start, and a change in memory that only a save can bring to the store.
    auto manager = core().lock_workspace_manager();
    auto& ws = **manager->get_workspace(wid);
    // A new workspace has not been split, so going through the top panes without their children
    // reaches its terminal.
    for (auto& pane : ws.panes) {
      for (auto& surface : pane.surfaces) {
        if (surface.terminal) surface.terminal->restart_requested = false;
      }
    }
    ws.name = "renamed in memory";
  }
  // Runs on the first service with no restart. The guard above has ended, so the call finds the
  // manager unlocked.
  auto started = restore_terminal_sessions(core(), wid);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, 0u);
  // The new name is in the row, so the save took place although no shell was started.
  EXPECT_EQ(list_workspace_rows(*stored_)->front().name, "renamed in memory");
}

}  // namespace
}  // namespace zelk::core::testing
