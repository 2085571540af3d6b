// A change the store refuses is answered as an error and leaves nothing behind: memory is
// as it was, no shell keeps running, and the next save does not store the refused change.
// The same for a pane past the workspace limits, refused before anything changes.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/pane_ops.h"
#include "core/terminal_spawn.h"
#include "core/workspace_ops.h"
#include "core/workspace_restore.h"
#include "core/workspace_rows.h"
#include "core_fixture.h"
#include "json/text_parser.h"
#include "support/processes.h"
#include "workspace/snapshot.h"

namespace zelk::core::testing {
namespace {

using workspace::FocusDirection;
using workspace::SplitDirection;
using workspace::SurfaceType;

// The triggers raise this text and the tests search for it, which tells a refused write from a
// command that failed for some other reason.
constexpr std::string_view kFull = "database or disk is full";

class RefusedSavesTest : public CoreTest {
 protected:
  // The store is attached before a test creates its first workspace, so the set-up commands are
  // saved too and can be read back after a restart.
  void SetUp() override { stored_ = attach_store(); }

  // Every write of a workspace row or of the active id fails, as on a full disk.
  void refuse_writes() {
    auto conn = stored_->lock();
    const std::string raise = "BEGIN SELECT RAISE(ABORT, '" + std::string(kFull) + "'); END;";
    // The triggers fire on INSERT and DELETE, and an upsert or a replace counts as an INSERT. A
    // plain UPDATE would pass them, so a save path that used one would need a trigger of its own
    // here.
    ASSERT_TRUE(conn->execute_batch(
        "CREATE TRIGGER full_ws BEFORE INSERT ON workspaces " + raise +
        "CREATE TRIGGER full_ws_delete BEFORE DELETE ON workspaces " + raise +
        "CREATE TRIGGER full_state BEFORE INSERT ON app_state " + raise));
  }
  void take_writes() {
    auto conn = stored_->lock();
    // The names must match those made in refuse_writes; a trigger left in place would also fail
    // the saves that are meant to succeed.
    ASSERT_TRUE(conn->execute_batch(
        "DROP TRIGGER full_ws; DROP TRIGGER full_ws_delete; DROP TRIGGER full_state;"));
  }

  // Holds copies of the workspaces, so later changes in the manager cannot reach an earlier State.
  // The active id is included because selecting or creating a workspace can change it without
  // touching the others.
  struct State {
    std::vector<workspace::Workspace> workspaces;
    std::optional<text::Uuid> active;
    bool operator==(const State&) const = default;
  };
  State state() {
    // One lock covers both reads, so the list and the active id belong to the same moment.
    auto manager = core().lock_workspace_manager();
    return State{manager->list_workspaces(), manager->active_workspace()};
  }

  WorkspaceSummary create(std::string name) {
    auto made = create_workspace(core(), std::move(name), std::nullopt);
    EXPECT_TRUE(made) << made.error();
    return *made;
  }
  // A pane with a markdown surface: no shell behind it.
  SurfaceRef add_pane(const std::string& workspace,
                      std::optional<SplitDirection> direction = std::nullopt) {
    // Without a direction the surface gets a new root pane; with one, the active pane is split.
    auto ref = create_surface(core(), workspace, SurfaceType::Markdown, direction, std::nullopt);
    EXPECT_TRUE(ref) << ref.error();
    return ref.value_or(SurfaceRef{});
  }
  std::vector<std::string> leaf_handles(const std::string& workspace) {
    auto manager = core().lock_workspace_manager();
    auto w = manager->get_workspace(*parse_workspace_handle(workspace));
    std::vector<std::string> out;
    // Containers are left out, and tests pick panes by their position in this list, so they depend
    // on the order in which the tree is walked.
    for (const auto& id : workspace::collect_leaf_ids((*w)->panes)) out.push_back(pane_handle(id));
    return out;
  }
  // Acts as a restart while the first core lives on: a second core opens the same directory
  // through its own store handle, so it knows only what was really written.
  std::shared_ptr<CoreService> restarted() {
    auto second = std::make_shared<CoreService>(std::make_shared<services::HostServices>(),
                                                [] { return sh_profiles(); });
    auto opened = store::open_store(store_dir_.path(), core_schema());
    EXPECT_TRUE(opened);
    EXPECT_TRUE(restore_workspaces_at_start(*second, *opened));
    return second;
  }

  std::shared_ptr<store::PersistenceStore> stored_;
};

TEST_F(RefusedSavesTest, EveryRefusedCommandLeavesMemoryAndShellsAsTheyWere) {
  // Workspace a ends with two root panes, the second split in two, which gives three leaves.
  // Workspace b is created last and is therefore active, so selecting a is a real change that has
  // to be saved.
  const auto a = create("a");
  add_pane(a.handle);
  add_pane(a.handle, SplitDirection::Vertical);
  const auto b = create("b");
  const auto panes = leaf_handles(a.handle);
  ASSERT_EQ(panes.size(), 3u);
  // The second root pane, split in two: the first leaf can move into it.
  std::string split;
  {
    auto manager = core().lock_workspace_manager();
    split = pane_handle((*manager->get_workspace(*parse_workspace_handle(a.handle)))->panes[1].id);
  }
  std::string exported = *export_workspace_snapshot(core(), a.handle);
  auto envelope = *zelk::json::parse_text(exported);
  // The new name would make the imported workspace stand out from a if it were kept in memory or
  // in the store.
  envelope["workspace"]["name"] = "imported";
  const std::string imported = envelope.dump();

  // The baseline is taken after the last set-up command and before writes are refused, so whatever
  // differs later comes from the attempts.
  const auto shells_before = zelk::testing::live_children(::getpid());
  const State before = state();
  refuse_writes();

  // Each attempt answers its error text, or nothing when it was not refused.
  using Attempt = std::function<std::string()>;
  // The commands have different result types, so this generic lambda reduces each of them to its
  // error text.
  auto fails = [](const auto& result) { return result ? std::string() : result.error().text; };
  // Each entry is a lambda that runs only when the loop calls it, so memory can be compared after
  // every single command. All of them rely on the ids read above, which stay valid because no
  // attempt may change the tree.
  const std::pair<std::string, Attempt> attempts[] = {
      {"create", [&] { return fails(create_workspace_cmd(core(), "new", std::nullopt)); }},
      {"rename", [&] { return fails(rename_workspace(core(), a.handle, "renamed")); }},
      {"select", [&] { return fails(select_workspace(core(), a.handle)); }},
      {"close", [&] { return fails(close_workspace_cmd(core(), a.handle)); }},
      {"import", [&] { return fails(import_workspace_snapshot(core(), imported)); }},
      {"pane create", [&] {
         return fails(create_surface(core(), a.handle, SurfaceType::Markdown, std::nullopt,
                                     std::nullopt));
       }},
      {"terminal spawn", [&] {
         return fails(create_surface(core(), a.handle, SurfaceType::Terminal,
                                     SplitDirection::Horizontal, std::nullopt));
       }},
      {"split", [&] {
         return fails(split_pane(core(), a.handle, panes[0], SplitDirection::Vertical,
                                 std::nullopt));
       }},
      {"close pane", [&] { return fails(close_pane(core(), a.handle, panes[0])); }},
      {"focus", [&] { return fails(focus_pane(core(), a.handle, panes[0])); }},
      {"swap", [&] { return fails(swap_panes(core(), a.handle, panes[0], panes[2])); }},
      {"resize", [&] { return fails(resize_pane(core(), a.handle, panes[1], 0.2)); }},
      {"ratio", [&] { return fails(set_pane_split_ratio(core(), a.handle, panes[1], 0.3)); }},
      {"maximize", [&] { return fails(maximize_pane(core(), a.handle, panes[0])); }},
      {"move", [&] { return fails(move_pane(core(), a.handle, panes[0], split)); }},
      {"focus direction", [&] {
         // Whichever way a neighbour lies: a move that finds none saves nothing.
         for (auto way : {FocusDirection::Left, FocusDirection::Up, FocusDirection::Right,
                          FocusDirection::Down}) {
           auto error = fails(focus_pane_direction(core(), a.handle, way));
           // A direction without a neighbour succeeds and gives empty text, so the loop goes on
           // until a real move runs into the refused save.
           if (!error.empty()) return error;
         }
         // Reached only when no direction was refused; the empty text then fails the search for
         // kFull.
         return std::string();
       }},
  };
  for (const auto& [name, attempt] : attempts) {
    const std::string error = attempt();
    EXPECT_NE(error.find(kFull), std::string::npos) << name << " answered: " << error;
    EXPECT_TRUE(state() == before) << name << " changed memory";

  }
  // The loop only searches for the text, while this line also fixes the prefix that a store error
  // carries.
  EXPECT_EQ(rename_workspace(core(), b.handle, "x").error().text,
            "SQLite error: " + std::string(kFull));
  // A shell started by an attempt may take a moment to end, so the process list is polled until it
  // matches the baseline.
  EXPECT_TRUE(zelk::testing::wait_until(
      [&] { return zelk::testing::live_children(::getpid()) == shells_before; }));

  // Once writes are taken again, the next save stores none of the refused changes.
  take_writes();
  // This save must succeed, and a refused change still pending in memory would be written along
  // with it.
  ASSERT_TRUE(rename_workspace(core(), b.handle, "b2"));
  auto second = restarted();
  auto list = list_workspaces(*second);
  ASSERT_TRUE(list);
  // Two entries mean that neither "new" nor "imported" was stored. The names and the active flag
  // rule out the refused rename and selection.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "a");
  EXPECT_EQ((*list)[1].name, "b2");
  EXPECT_TRUE((*list)[1].active);
  // Three leaves in the restored tree show that no refused split, close or added pane of workspace
  // a was stored.
  auto manager = second->lock_workspace_manager();
  EXPECT_EQ(workspace::collect_leaf_ids(
                (*manager->get_workspace(*parse_workspace_handle(a.handle)))->panes)
                .size(),
            3u);
}

TEST_F(RefusedSavesTest, APanePastTheLimitIsRefusedBeforeAnythingChanges) {
  const auto w = create("full");
  // A new workspace has one pane; root panes add one each.
  for (std::size_t i = 1; i < workspace::kPaneLimit; ++i) add_pane(w.handle);
  ASSERT_EQ(leaf_handles(w.handle).size(), workspace::kPaneLimit);
  const auto shells_before = zelk::testing::live_children(::getpid());
  const State before = state();

  // The number is written out here while the loop uses kPaneLimit, so a new limit means changing
  // this text as well.
  const std::string refusal = "Layout error: workspace exceeds 256 pane limit";
  EXPECT_EQ(create_surface(core(), w.handle, SurfaceType::Markdown, std::nullopt, std::nullopt)
                .error()
                .text,
            refusal);
  // Terminal requests are tried as well because they would start a shell; the process list below
  // shows that none is left running.
  EXPECT_EQ(create_surface(core(), w.handle, SurfaceType::Terminal, SplitDirection::Vertical,
                           std::nullopt)
                .error()
                .text,
            refusal);
  EXPECT_EQ(spawn_terminal(core(), TerminalSpawnSpec{}, w.handle).error().text, refusal);
  EXPECT_EQ(split_pane(core(), w.handle, leaf_handles(w.handle)[0], SplitDirection::Horizontal,
                       std::nullopt)
                .error()
                .text,
            refusal);
  // Writes are accepted in this test, so an unchanged state comes from the limit check and not
  // from undoing a failed save.
  EXPECT_TRUE(state() == before);
  // Compared at once, unlike in the test above: no shell may have started, so there is none to
  // wait for.
  EXPECT_EQ(zelk::testing::live_children(::getpid()), shells_before);

  // The workspace still saves: a rename is answered and comes back after a restart.
  auto renamed = rename_workspace(core(), w.handle, "still saved");
  ASSERT_TRUE(renamed) << renamed.error();
  auto second = restarted();
  auto list = list_workspaces(*second);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "still saved");
}

}  // namespace
}  // namespace zelk::core::testing
