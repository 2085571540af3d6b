/*
 * Checks the steps that take a terminal surface from a spawn request to a shell and back: filling
 * in the spec, recording it on the surface, marking the outcome, starting the session and stopping
 * it. The fixture makes a workspace and remembers its first surface, and the tests compare that
 * surface's stored state after each step. Restarts and fresh starts go through the same functions
 * and differ by a flag, so both are tried. The last test follows the project folders of open
 * workspaces into the roots of the path policy.
 */
#include "core/terminal_surfaces.h"

#include <gtest/gtest.h>

#include "core/workspace_ops.h"
#include "core_fixture.h"

namespace zelk::core::testing {
namespace {

using workspace::TerminalLifecycleStatus;
using workspace::TerminalSurfaceState;

// The helpers act on the workspace made last: create() overwrites id_ and surface_, so a test that
// calls it twice can reach the earlier workspace only by an id it kept. create() must run before
// surface() or edit().
class TerminalSurfacesTest : public CoreTest {
 protected:
  text::Uuid create(std::optional<std::string> project_path) {
    auto made = create_workspace(core(), "W", std::move(project_path));
    EXPECT_TRUE(made) << made.error();
    id_ = *parse_workspace_handle(made->handle);
    auto manager = core().lock_workspace_manager();
    surface_ = (*manager->get_workspace(id_))->panes.front().surfaces.front().id;
    return id_;
  }
  // Answers a copy taken under the lock. It does not follow later changes, so tests call it again
  // after each step.
  workspace::Surface surface() {
    auto manager = core().lock_workspace_manager();
    return *workspace::find_surface((*manager->get_workspace(id_))->panes, surface_);
  }
  // Runs the change on the surface itself while the manager's lock is held, to plant values that
  // the step under test must keep or clear.
  void edit(const std::function<void(workspace::Surface&)>& change) {
    auto manager = core().lock_workspace_manager();
    change(*workspace::find_surface((*manager->get_workspace(id_))->panes, surface_));
  }
  TerminalSpawnSpec sh_spec() {
    TerminalSpawnSpec spec;
    spec.shell = terminal::ShellKind::custom_text("/bin/sh");
    spec.executable = "/bin/sh";
    spec.args = {"-i"};
    spec.cols = 90;
    spec.rows = 30;
    return spec;
  }

  text::Uuid id_;
  text::Uuid surface_;
};

TEST_F(TerminalSurfacesTest, SpecFolderComesFromTheProjectPath) {
  struct Case {
    std::optional<std::string> project;
    std::optional<std::string> given_cwd;
    std::optional<std::string> expected;
  };
  zelk::testing::TempFolder project;
  const std::string app = project.path().string();
  // The project path stands in when no cwd is given, without its provider prefix. A given cwd wins
  // and is trimmed, "  /given " becoming "/given". A blank one means no folder at all: with
  // project app and cwd " " the answer is empty, not app.
  const Case cases[] = {
      {app, std::nullopt, app},
      {"Microsoft.PowerShell.Core\\FileSystem::" + app, std::nullopt, app},
      {"   ", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {app, "  /given ", "/given"},
      {app, " ", std::nullopt},
  };
  for (const auto& c : cases) {
    // The project path is set when a workspace is made, so each case needs a workspace of its own.
    const auto w = create(c.project);
    TerminalSpawnSpec given = sh_spec();
    given.cwd = c.given_cwd;
    auto spec = prepare_spawn_spec(core(), w, given);
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->cwd, c.expected) << c.project.value_or("(none)");
  }
  // Without a spec the default profile is used.
  auto spec = prepare_spawn_spec(core(), create(app), std::nullopt);
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->profile_id, "sh");
  EXPECT_EQ(spec->cwd, app);
}

TEST_F(TerminalSurfacesTest, RecordingTheSpecRelabelsAndCountsRestarts) {
  create(std::nullopt);
  edit([](workspace::Surface& s) {
    s.label = "build";
    s.terminal->title = "old title";
    // One below the maximum: the first restart reaches UINT32_MAX and the second must stay there,
    // where plain unsigned addition would wrap to 0.
    s.terminal->restart_count = UINT32_MAX - 1;
    s.terminal->exit_code = 3;
  });
  ASSERT_TRUE(apply_spawn_spec_to_surface(core(), id_, surface_, sh_spec(), true));
  auto s = surface();
  EXPECT_EQ(s.label, "build");  // a restart keeps a label the user chose
  const TerminalSurfaceState& t = *s.terminal;
  EXPECT_EQ(t.shell, "/bin/sh");
  EXPECT_EQ(t.executable, "/bin/sh");
  EXPECT_EQ(t.args, std::vector<std::string>{"-i"});
  EXPECT_EQ(t.cols, 90);
  EXPECT_EQ(t.status, TerminalLifecycleStatus::Starting);
  // The exit code told of the run before, so a new start drops it, while the title survives a
  // restart.
  EXPECT_FALSE(t.exit_code);
  EXPECT_EQ(t.title, "old title");
  EXPECT_EQ(t.restart_count, UINT32_MAX);
  EXPECT_TRUE(t.restored_after_restart);
  ASSERT_TRUE(apply_spawn_spec_to_surface(core(), id_, surface_, sh_spec(), true));
  EXPECT_EQ(surface().terminal->restart_count, UINT32_MAX);

  // The same spec with the flag false is a fresh start: the label "build" gives way to "sh", and
  // the title and the restored mark are cleared.
  ASSERT_TRUE(apply_spawn_spec_to_surface(core(), id_, surface_, sh_spec(), false));
  EXPECT_EQ(surface().label, "sh");
  EXPECT_FALSE(surface().terminal->title);
  EXPECT_FALSE(surface().terminal->restored_after_restart);
}

TEST_F(TerminalSurfacesTest, MarkingKeepsOrClearsTheExitCode) {
  create(std::nullopt);
  edit([](workspace::Surface& s) {
    s.terminal->exit_code = 2;
    s.terminal->restart_requested = false;
  });
  // Failing adds the error and asks for a restart but leaves exit code 2 in place, as it may come
  // from the run that failed.
  ASSERT_TRUE(mark_terminal_failed(core(), id_, surface_, "no luck"));
  EXPECT_EQ(surface().terminal->status, TerminalLifecycleStatus::Failed);
  EXPECT_EQ(surface().terminal->exit_code, 2);
  EXPECT_EQ(surface().terminal->error, "no luck");
  EXPECT_TRUE(surface().terminal->restart_requested);

  // Running wipes what is left of the failure, code and error alike. The last argument ends up in
  // restored_after_restart.
  ASSERT_TRUE(mark_terminal_running(core(), id_, surface_, true));
  EXPECT_EQ(surface().terminal->status, TerminalLifecycleStatus::Running);
  EXPECT_FALSE(surface().terminal->exit_code);
  EXPECT_FALSE(surface().terminal->error);
  EXPECT_TRUE(surface().terminal->restored_after_restart);

  // An unknown surface in a known workspace and an unknown workspace give different errors.
  const auto stranger = text::Uuid::new_v4();
  EXPECT_EQ(mark_terminal_running(core(), id_, stranger, false).error(),
            "surface not found: " + stranger.to_string());
  const auto gone = text::Uuid::new_v4();
  EXPECT_EQ(mark_terminal_failed(core(), gone, surface_, "x").error(),
            "Workspace not found: " + gone.to_string());
}

TEST_F(TerminalSurfacesTest, SpawnRefusesASurfaceThatAlreadyRuns) {
  create(std::nullopt);
  // The spawn takes a callable, and this one does nothing: the surface was made by create() and
  // must still be there after the refusal, since its state is checked below.
  const auto nothing_to_take_back = [] {};
  ASSERT_TRUE(spawn_terminal_surface(core(), id_, surface_, sh_spec(), nothing_to_take_back));
  const auto pid = shell_pid(surface_);
  ASSERT_TRUE(process_alive(pid));
  auto again = spawn_terminal_surface(core(), id_, surface_, sh_spec(), nothing_to_take_back);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            "Internal error: terminal surface already exists: " + surface_.to_string());
  // The refusal is written to the stored state as a failure, with the same text the caller gets,
  // although the first shell runs on.
  EXPECT_EQ(surface().terminal->status, TerminalLifecycleStatus::Failed);
  EXPECT_EQ(surface().terminal->error, again.error());
  EXPECT_TRUE(process_alive(pid));  // the running shell is not disturbed

  // The first id has no session. It must neither fail the call nor keep the second from being
  // stopped.
  ASSERT_TRUE(stop_surface_sessions(core(), {text::Uuid::new_v4(), surface_}));
  EXPECT_TRUE(wait_gone(pid));
}

TEST_F(TerminalSurfacesTest, RootsFollowTheWorkspacesProjectFolders) {
  zelk::testing::TempFolder project;
  create(project.path().string());
  // A project folder removed after its workspace was made leaves the roots.
  zelk::testing::TempFolder removed;
  create(removed.path().string());
  std::filesystem::remove_all(removed.path());
  // Both workspaces are still open here. The refresh looks at their folders again and drops the
  // one that is gone from disk.
  core().refresh_workspace_roots();
  // Roots are held in canonical form, so the expected path is resolved too, in case the temporary
  // folder lies behind a link.
  EXPECT_EQ(core().services().path_policy().allowed_roots(),
            std::vector<std::filesystem::path>{std::filesystem::canonical(project.path())});
}

}  // namespace
}  // namespace zelk::core::testing
