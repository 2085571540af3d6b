/*
 * Runs the workspace operations from create to close against a real core service, real shells and,
 * where a test attaches one, a real store. A create may also start the first terminal, and the
 * tests check what is left when the shell or the store refuses. After each operation they compare
 * the answer with the manager's memory, the stored rows, the saved active workspace and the event
 * history, which must agree. One test steers two threads through test hooks to pin down the order
 * of a save and a close.
 */
#include "core/workspace_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "core/app_state.h"
#include "core/pane_ops.h"
#include "core/terminal_status.h"
#include "core/workspace_rows.h"
#include "core_fixture.h"
#include "services/path_policy.h"
#include "text/utf8.h"
#include "workspace/snapshot.h"

namespace zelk::core::testing {
namespace {

namespace fs = std::filesystem;
using workspace::TerminalLifecycleStatus;

class WorkspaceOpsTest : public CoreTest {
 protected:
  // Makes a workspace without starting a shell, which is enough for tests about names, order and
  // rows.
  WorkspaceSummary create(std::string name, std::optional<std::string> path = std::nullopt) {
    auto made = create_workspace(core(), std::move(name), std::move(path));
    EXPECT_TRUE(made) << made.error();
    return *made;
  }
  // Also starts the first terminal. The error of this call is a struct: the text is in its error
  // member, next to left_behind, which tells whether a workspace remained.
  WorkspaceSummary create_running(std::optional<std::string> path = std::nullopt) {
    auto made = create_workspace_with_terminal(core(), "W", std::move(path), std::nullopt);
    EXPECT_TRUE(made) << made.error().error;
    return *made;
  }
  // Answers a copy, so the lock is released on return and the caller can go on using the service.
  // The copy does not see later changes.
  workspace::Workspace snapshot_of(const std::string& handle) {
    auto manager = core().lock_workspace_manager();
    return **manager->get_workspace(*parse_workspace_handle(handle));
  }
  static workspace::Surface first_surface(const workspace::Workspace& w) {
    return w.panes.front().surfaces.front();
  }
  std::size_t workspace_count() { return list_workspaces(core())->size(); }
  // Makes every save of a workspace row fail, as a broken database would.
  static void break_workspace_saves(store::PersistenceStore& store) {
    auto conn = store.lock();
    // The trigger fires before an insert into this one table, and ABORT undoes the statement and
    // hands its text to the caller. Deletes and writes to other tables still work. Saving a row
    // that already exists fails as well, as the select test below relies on.
    ASSERT_TRUE(
        conn->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON workspaces BEGIN "
                            "SELECT RAISE(ABORT, 'disk on fire'); END"));
  }
};

TEST_F(WorkspaceOpsTest, NamesAndProjectPathsAsGiven) {
  EXPECT_EQ(create_workspace(core(), "   ", std::nullopt).error(),
            "workspace name cannot be empty");
  // U+3000 is a space outside ASCII, so the blank check must know Unicode spaces. The path is no
  // folder either, yet the complaint is about the name.
  EXPECT_EQ(create_workspace(core(), "\u3000", "/x").error(), "workspace name cannot be empty");
  EXPECT_EQ(workspace_count(), 0u);

  // A name that is not blank is kept with its padding, while a blank path counts as no path.
  auto padded = create(" a ", "  ");
  EXPECT_EQ(padded.name, " a ");
  EXPECT_FALSE(padded.project_path);
  EXPECT_TRUE(padded.active);
  EXPECT_TRUE(padded.handle.starts_with("workspace:"));

  zelk::testing::TempFolder app;
  const std::string folder = app.path().string();
  // The provider prefix and the trailing space are both removed, and the cleaned path is what the
  // answer and the stored workspace hold.
  auto prefixed = create("p", "Microsoft.PowerShell.Core\\FileSystem::" + folder + " ");
  EXPECT_EQ(prefixed.project_path, folder);
  EXPECT_EQ(snapshot_of(prefixed.handle).project_path, folder);
}

// A project path becomes a root of the path policy, so only a folder that exists now is one.
TEST_F(WorkspaceOpsTest, AProjectPathThatIsNoFolderIsRefusedAndNothingIsMade) {
  zelk::testing::TempFolder temp;
  const fs::path base = temp.path();
  fs::create_directories(base / "real");
  std::ofstream(base / "file.txt") << "x";
  // Opening a fifo for reading blocks until a writer comes, so a check that opened the path
  // instead of asking for its type would hang here.
  ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);
  // Two links that point at each other never resolve, so the check must take the lookup's failure
  // as "not a folder".
  fs::create_symlink(base / "loop-b", base / "loop-a");
  fs::create_symlink(base / "loop-a", base / "loop-b");
  fs::create_symlink(base / "gone", base / "dangling");
  const std::string real = (base / "real").string();
  // Devices, special files, a plain file, a missing path and links that lead nowhere. The last
  // entry has a zero byte after the name of a real folder: C file calls would stop there and see
  // the folder. Its length of 3 is given because a string made from the bare literal would be
  // empty.
  const std::string paths[] = {
      "/proc/self/mem",
      "/dev/zero",
      (base / "fifo").string(),
      (base / "loop-a").string(),
      (base / "missing").string(),
      (base / "file.txt").string(),
      (base / "dangling").string(),
      real + std::string("\0/x", 3),
  };
  for (const std::string& path : paths) {
    const std::string refusal = "project path is not a folder: " + text::decode_utf8_lossy(path);
    // Both ways to create must refuse with the same text, so the front end's call cannot fall back
    // to a workspace without its folder.
    for (const auto& made :
         {create_workspace(core(), "W", path), create_workspace_cmd(core(), "W", path)}) {
      ASSERT_FALSE(made) << path;
      EXPECT_EQ(made.error(), refusal);
    }
    // The leading space is trimmed before the check, as the message names the path without it.
    auto with_shell = create_workspace_with_terminal(core(), "W", " " + path, std::nullopt);
    ASSERT_FALSE(with_shell) << path;
    EXPECT_EQ(with_shell.error().error, refusal);
    EXPECT_FALSE(with_shell.error().left_behind);
  }
  // The roots are worked out afresh from the open workspaces, so one that had slipped through
  // would show up in the checks below.
  core().refresh_workspace_roots();
  EXPECT_EQ(workspace_count(), 0u);
  EXPECT_TRUE(core().services().path_policy().allowed_roots().empty());
  EXPECT_TRUE(list_terminals(core()).empty());
  // The check must not create the folder it looks for.
  EXPECT_FALSE(fs::exists(base / "missing"));

  // A link to a folder is a folder.
  fs::create_directory_symlink(base / "real", base / "link");
  // The link is kept as given and not replaced by its target.
  EXPECT_EQ(create("W", (base / "link").string()).project_path, (base / "link").string());
}

TEST_F(WorkspaceOpsTest, ListSortsByNameBytesThenHandle) {
  create("b");
  create("B");
  const auto a1 = create("a");
  const auto a2 = create("a");
  auto list = list_workspaces(core());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  // Bytes decide: 'B' is 0x42, 'a' is 0x61 and 'b' is 0x62, so "B" comes first. The two workspaces
  // named "a" are ordered by handle, and as handles are random, min and max tell which comes
  // first.
  EXPECT_EQ((*list)[0].name, "B");
  EXPECT_EQ((*list)[1].handle, std::min(a1.handle, a2.handle));
  EXPECT_EQ((*list)[2].handle, std::max(a1.handle, a2.handle));
  EXPECT_EQ((*list)[3].name, "b");
  EXPECT_EQ(std::count_if(list->begin(), list->end(), [](auto& s) { return s.active; }), 1);
  EXPECT_TRUE((*list)[2].active || (*list)[1].active);  // the last created one
}

TEST_F(WorkspaceOpsTest, FirstTerminalRunsARealShellInTheProjectFolder) {
  zelk::testing::TempFolder project;
  const auto summary = create_running(project.path().string());
  const auto w = snapshot_of(summary.handle);
  const auto surface = first_surface(w);
  EXPECT_EQ(surface.label, "sh");
  ASSERT_TRUE(surface.terminal);
  EXPECT_EQ(surface.terminal->status, TerminalLifecycleStatus::Running);
  EXPECT_EQ(surface.terminal->shell, "/bin/sh");
  EXPECT_EQ(surface.terminal->cwd, project.path().string());

  // A pid of 0 stands for no shell, so it is ruled out before the process is looked at.
  const auto pid = shell_pid(surface.id);
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(process_alive(pid));
  // The kernel answers the resolved folder, so it is compared with the canonical path, while the
  // stored cwd above stays as given. This shows that the shell was really started there.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"),
            fs::canonical(project.path()));
}

TEST_F(WorkspaceOpsTest, ShellThatCannotStartTakesItsWorkspaceAlong) {
  auto stored = attach_store();
  // A shell that cannot be executed makes the spawn fail although the workspace itself could be
  // made.
  profiles_.profiles[0].executable = "/nonexistent/sh";
  auto failed = create_workspace_with_terminal(core(), "W", std::nullopt, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().error.text.starts_with("Failed to spawn shell: /nonexistent/sh: "))
      << failed.error().error;
  EXPECT_FALSE(failed.error().left_behind);
  EXPECT_EQ(workspace_count(), 0u);
  EXPECT_TRUE(list_workspace_rows(*stored)->empty());
  // With no workspace left, the saved active workspace is empty text.
  EXPECT_EQ(*get_app_state(*stored, kActiveWorkspaceKey), "");

  // The front end's create then makes the workspace without a running shell.
  auto plain = create_workspace_cmd(core(), "W", std::nullopt);
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_EQ(workspace_count(), 1u);
  const auto surface = first_surface(snapshot_of(plain->handle));
  EXPECT_EQ(surface.terminal->status, TerminalLifecycleStatus::Starting);
  EXPECT_EQ(shell_pid(surface.id), 0u);
}

TEST_F(WorkspaceOpsTest, CreateThatTheStoreRefusesLeavesNoWorkspace) {
  auto stored = attach_store();
  // The trigger needs the workspaces table, so it is put in after the store is attached.
  break_workspace_saves(*stored);
  auto refused = create_workspace_cmd(core(), "Only", std::nullopt);
  ASSERT_FALSE(refused);
  // The store's own reason must reach the caller within the error text.
  EXPECT_NE(refused.error().text.find("disk on fire"), std::string::npos) << refused.error();
  // Answered as an error, so a front end that tries again makes no duplicate.
  EXPECT_EQ(workspace_count(), 0u);

  // Once the store takes writes again, the next create is saved and answered as usual.
  {
    auto conn = stored->lock();
    // The connection is given back at the end of this block, before the next create has to save.
    ASSERT_TRUE(conn->execute_batch("DROP TRIGGER refuse"));
  }
  auto made = create_workspace_cmd(core(), "Next", std::nullopt);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->name, "Next");
  EXPECT_EQ(workspace_count(), 1u);
  // One row, for "Next": the refused create did not come back with the later save.
  EXPECT_EQ(list_workspace_rows(*stored)->size(), 1u);
}

TEST_F(WorkspaceOpsTest, RenameAndSelectReportTheirFaults) {
  const auto a = create("a");
  const auto b = create("b");
  const std::string unknown = "workspace:00000000-0000-4000-8000-000000000000";
  struct Case {
    Result<WorkspaceSummary> outcome;
    std::string error;
  };
  // The calls run while the table is built. The first has both a bad handle and a blank name, and
  // the name is reported. The prefix is matched with its case, so "Workspace:" is refused even
  // before a valid id. An empty id and an unknown one fail with errors of their own.
  const Case cases[] = {
      {rename_workspace(core(), "bogus", " "), "workspace name cannot be empty"},
      {rename_workspace(core(), "Workspace:" + a.handle.substr(10), "x"),
       "invalid workspace handle, expected workspace:<uuid>"},
      {rename_workspace(core(), "workspace:", "x"),
       "invalid workspace id: invalid length: found 0"},
      {rename_workspace(core(), unknown, "x"),
       "Workspace not found: 00000000-0000-4000-8000-000000000000"},
      {select_workspace(core(), unknown),
       "Workspace not found: 00000000-0000-4000-8000-000000000000"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.outcome) << c.error;
    EXPECT_EQ(c.outcome.error(), c.error);
  }

  auto renamed = rename_workspace(core(), a.handle, " A ");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, " A ");
  // "b" was made last and is the active one, and a rename does not change that.
  EXPECT_FALSE(renamed->active);

  auto rx = core().events().subscribe();
  // Handles are accepted in any UUID form and answered in the written one.
  std::string braced = "workspace:{" + a.handle.substr(10) + "}";
  auto selected = select_workspace(core(), braced);
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->handle, a.handle);
  EXPECT_TRUE(selected->active);
  ASSERT_EQ(core().events().history().size(), 1u);
  // The event carries the handle in its written form, not the braced one the caller used.
  EXPECT_EQ(core().events().history()[0], services::CoreEvent::workspace_selected(a.handle));
  // " A " begins with a space, which sorts before 'b', so index 1 is the other workspace.
  EXPECT_FALSE(list_workspaces(core())->at(1).active);  // b
  (void)b;
}

TEST_F(WorkspaceOpsTest, SelectPublishesOnlyAfterItsSaves) {
  const auto a = create("a");
  create("b");
  // The store is attached after both creates, so they cannot run into the trigger and the select
  // is the first to fail.
  break_workspace_saves(*attach_store());
  auto selected = select_workspace(core(), a.handle);
  ASSERT_FALSE(selected);
  EXPECT_EQ(selected.error(), "SQLite error: disk on fire");
  // Listeners must not hear of a selection that the caller was told had failed.
  EXPECT_TRUE(core().events().history().empty());
  EXPECT_FALSE(list_workspaces(core())->at(0).active);  // "a" stays unselected
}

TEST_F(WorkspaceOpsTest, RequireActiveWorkspace) {
  EXPECT_EQ(core().require_active_workspace(std::nullopt).error(),
            "an active workspace is required");
  const auto a = create("a");
  EXPECT_EQ(*core().require_active_workspace(std::nullopt), a.handle);
  std::string upper = a.handle;
  // Starts at 10 to leave the prefix in lower case, which is needed for the handle to be accepted.
  for (std::size_t i = 10; i < upper.size(); ++i)
    upper[i] = static_cast<char>(std::toupper(upper[i]));
  // A handle given by the caller is checked and then answered as it was written, here in upper
  // case, unlike select, which answers its own form.
  EXPECT_EQ(*core().require_active_workspace(upper), upper);
  EXPECT_EQ(core().require_active_workspace("pane:x").error(),
            "invalid workspace handle, expected workspace:<uuid>");
}

TEST_F(WorkspaceOpsTest, CloseStopsEveryShellOfTheWorkspace) {
  const auto w = create_running();
  const auto first_pid = shell_pid(first_surface(snapshot_of(w.handle)).id);
  const auto first_pane = pane_handle(snapshot_of(w.handle).panes.front().id);
  auto split =
      split_pane(core(), w.handle, first_pane, workspace::SplitDirection::Vertical, std::nullopt);
  ASSERT_TRUE(split) << split.error();
  auto extra = create_surface(core(), w.handle, workspace::SurfaceType::Terminal, std::nullopt,
                              std::nullopt);
  ASSERT_TRUE(extra) << extra.error();
  // A second workspace with a running shell, to show that the close stops the shells of its own
  // workspace and no others.
  const auto other = create_running();

  // The pids are gathered before the close, since the surfaces cannot be asked for them
  // afterwards.
  std::vector<std::uint32_t> pids = {first_pid, shell_pid(split->surface),
                                     shell_pid(extra->surface)};
  // Without this check a shell that never started would pass for one that was stopped.
  for (auto pid : pids) ASSERT_TRUE(pid != 0 && process_alive(pid));

  ASSERT_TRUE(close_workspace_cmd(core(), w.handle));
  for (auto pid : pids) EXPECT_TRUE(wait_gone(pid)) << pid;
  EXPECT_EQ(workspace_count(), 1u);
  EXPECT_TRUE(process_alive(shell_pid(first_surface(snapshot_of(other.handle)).id)));
  // A second close finds nothing and fails with the bare id, without the prefix.
  EXPECT_EQ(close_workspace_cmd(core(), w.handle).error(),
            "Workspace not found: " + w.handle.substr(10));

  // A workspace whose shell never started closes just as well.
  const auto idle = create("idle");
  EXPECT_TRUE(close_workspace_cmd(core(), idle.handle));
}

TEST_F(WorkspaceOpsTest, StoreFollowsCreateRenameAndClose) {
  auto stored = attach_store();
  zelk::testing::TempFolder project;
  const std::string folder = project.path().string();
  const auto a = create("a", folder);
  const auto b = create("b");
  // Reads the store anew at each call, so it shows what was saved and not what is in memory.
  auto active = [&] { return *get_app_state(*stored, kActiveWorkspaceKey); };
  EXPECT_EQ(active(), b.handle.substr(10));

  ASSERT_TRUE(rename_workspace(core(), a.handle, "renamed"));
  auto rows = list_workspace_rows(*stored);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  for (const auto& row : *rows) {
    // The rows are picked by id, so the test does not depend on their order.
    if (row.id.to_string() != a.handle.substr(10)) continue;
    EXPECT_EQ(row.name, "renamed");
    EXPECT_EQ(row.project_path, folder);
    EXPECT_TRUE(workspace::read_workspace_snapshot_json(row.state_json).has_value());
  }

  ASSERT_TRUE(close_workspace_cmd(core(), b.handle));
  // Closing the active workspace makes the remaining one active, and the store must follow. The
  // saved value is the bare id.
  EXPECT_EQ(active(), a.handle.substr(10));
  ASSERT_TRUE(close_workspace_cmd(core(), a.handle));
  // Closing the last one saves empty text, so a restart does not look for a workspace that is
  // gone.
  EXPECT_EQ(active(), "");
  EXPECT_TRUE(list_workspace_rows(*stored)->empty());
}

// A save that took its copy before a close finished must not write the closed workspace
// back: the close's delete of the row waits for that save's write.
TEST_F(WorkspaceOpsTest, ASaveRacingACloseCannotBringTheRowBack) {
  auto stored = attach_store();
  const auto a = create("a");
  std::thread closer;
  std::atomic<bool> closed{false};
  std::atomic<bool> delete_waits{false};
  bool first = true;
  CoreService::SaveOrderSeams seams;
  // Called when the close finds that its delete has to wait for a save.
  seams.waiting = [&] { delete_waits = true; };
  seams.copy_taken = [&] {
    // Later saves reach this hook too. They must not start a second closer, because assigning to a
    // thread that is still joinable ends the program.
    if (!std::exchange(first, false)) return;
    // The hook runs inside the rename's save, between its copy and its write. The close needs a
    // thread of its own, as a delete called from here would wait for the very save it interrupts.
    closer = std::thread([&] {
      EXPECT_TRUE(close_workspace_cmd(core(), a.handle));
      closed = true;
    });
    // Either the close went all the way past this save, or its delete waits for it.
    EXPECT_TRUE(zelk::testing::wait_until([&] { return closed || delete_waits; }));
  };
  core().set_save_order_seams_for_tests(seams);
  EXPECT_TRUE(rename_workspace(core(), a.handle, "renamed"));
  // The join comes after the rename has returned, because the close can finish only once that save
  // has written.
  closer.join();
  // The hooks refer to local variables of this test, so they are removed before those go away.
  core().set_save_order_seams_for_tests({});

  // Proves that the two really met. Without it the test could pass because the close ran at some
  // other moment.
  EXPECT_TRUE(delete_waits);
  EXPECT_EQ(workspace_count(), 0u);
  EXPECT_TRUE(list_workspace_rows(*stored)->empty());
}

TEST_F(WorkspaceOpsTest, ImportKeepsTheActiveWorkspace) {
  const auto a = create("a");
  auto text = export_workspace_snapshot(core(), a.handle);
  ASSERT_TRUE(text) << text.error();
  // The snapshot keeps the workspace's id, so the original is closed first. The import then comes
  // back under the same handle.
  ASSERT_TRUE(close_workspace(core(), a.handle));
  const auto b = create("b");

  auto imported = import_workspace_snapshot(core(), *text);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->handle, a.handle);
  // "b" is active by now, and an import must not take that away. It answers an inactive workspace.
  EXPECT_FALSE(imported->active);
  EXPECT_EQ(*core().require_active_workspace(std::nullopt), b.handle);
  // Valid JSON is not enough: an object without the snapshot's fields is refused.
  EXPECT_FALSE(import_workspace_snapshot(core(), "{}"));
}

TEST_F(WorkspaceOpsTest, SnapshotCarriesTheTerminalsRecentOutput) {
  const auto w = create_running();
  const auto surface = first_surface(snapshot_of(w.handle)).id;
  // The sum is left to the shell. The terminal may echo the typed line, which holds "$((6*7))" and
  // not 42, so finding "zelk-marker-42" proves that the command ran and its output arrived.
  ASSERT_TRUE(terminals().write_session(surface, "echo zelk-marker-$((6*7))\n"));
  ASSERT_TRUE(zelk::testing::wait_until([&] {
    // Output arrives some time after the write, so the tail of up to 65536 bytes is read again
    // until the marker shows.
    auto tail = terminals().read_scrollback_tail(surface, 65536);
    return tail && tail->data.find("zelk-marker-42") != std::string::npos;
  }));

  auto text = export_workspace_snapshot(core(), w.handle);
  ASSERT_TRUE(text) << text.error();
  auto doc = nlohmann::json::parse(*text);
  EXPECT_EQ(doc["schema"], "zelk.workspace");
  const auto& state = doc["workspace"]["panes"][0]["surfaces"][0]["terminal"];
  // Terminal output can be any bytes, which JSON text cannot hold as they are, so the snapshot
  // carries it as base64.
  auto bytes = workspace::decode_base64(state["scrollback_base64"].get<std::string>());
  ASSERT_TRUE(bytes);
  EXPECT_NE(bytes->find("zelk-marker-42"), std::string::npos);
  EXPECT_EQ(state["scrollback_truncated"], false);
  // A bad id is refused with the first wrong character and its place, counted from 1.
  EXPECT_EQ(export_workspace_snapshot(core(), "workspace:nope").error(),
            "invalid workspace id: invalid character: found `n` at 1");
}

}  // namespace
}  // namespace zelk::core::testing
