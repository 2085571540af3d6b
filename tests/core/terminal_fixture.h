#pragma once
// Workspaces with real /bin/sh terminals, and helpers to talk to them and read back what
// they printed and what was stored about them.
#include <gtest/gtest.h>

#include <string>

#include "core/handles.h"
#include "core/pane_ops.h"
#include "core/terminal_io.h"
#include "core/terminal_status.h"
#include "core/workspace_ops.h"
#include "core/workspace_rows.h"
#include "core_fixture.h"
#include "workspace/snapshot.h"

namespace zelk::core::testing {

struct MadeTerminal {
  text::Uuid workspace;
  text::Uuid surface;
  std::string workspace_handle;
  std::string handle;  // "surface:<uuid>"
};

class TerminalTest : public CoreTest {
 protected:
  // A new workspace whose first terminal runs a shell.
  MadeTerminal make_running() {
    auto made = create_workspace_with_terminal(core(), "W", std::nullopt, std::nullopt);
    EXPECT_TRUE(made) << made.error().error;
    const auto id = *parse_workspace_handle(made->handle);
    return made_in(id, workspace(id).panes.front().surfaces.front().id);
  }
  // One more running terminal, in a new pane of the workspace.
  MadeTerminal add_running(const MadeTerminal& in) {
    auto ref = create_surface(core(), in.workspace_handle, workspace::SurfaceType::Terminal,
                              std::nullopt, std::nullopt);
    EXPECT_TRUE(ref) << ref.error();
    return made_in(in.workspace, *parse_entity_handle(ref->surface, "surface"));
  }
  static MadeTerminal made_in(const text::Uuid& workspace, const text::Uuid& surface) {
    return {workspace, surface, workspace_handle(workspace), surface_handle(surface)};
  }

  workspace::Workspace workspace(const text::Uuid& id) {
    auto manager = core().lock_workspace_manager();
    return **manager->get_workspace(id);
  }
  workspace::TerminalSurfaceState state(const MadeTerminal& t) {
    auto s = terminal_surface_state(core(), t.workspace, t.surface);
    EXPECT_TRUE(s) << s.error();
    return s.value_or(workspace::TerminalSurfaceState{});
  }
  void write(const MadeTerminal& t, std::string_view bytes) {
    auto written = write_terminal_input(core(), t.handle, bytes);
    ASSERT_TRUE(written) << written.error();
  }
  // Everything the session still keeps, from its oldest byte.
  std::string output(const MadeTerminal& t) {
    auto chunk = read_terminal_output(core(), t.handle, std::nullopt, std::nullopt);
    return chunk ? chunk->bytes : std::string();
  }
  bool wait_output(const MadeTerminal& t, std::string_view needle) {
    return zelk::testing::wait_until([&] { return output(t).find(needle) != std::string::npos; });
  }
  bool wait_session_ended(const MadeTerminal& t) {
    return zelk::testing::wait_until([&] {
      auto info = terminals().session_info(t.surface);
      return info && !info->running;
    });
  }

  // The terminal state as it was last saved to the store.
  static std::optional<workspace::TerminalSurfaceState> saved_state(store::PersistenceStore& store,
                                                                    const MadeTerminal& t) {
    auto rows = list_workspace_rows(store);
    if (!rows) return std::nullopt;
    for (const auto& row : *rows) {
      if (row.id != t.workspace) continue;
      auto w = workspace::read_workspace_snapshot_json(row.state_json);
      if (!w) return std::nullopt;
      const auto* s = workspace::find_surface(w->panes, t.surface);
      if (s && s->terminal) return *s->terminal;
    }
    return std::nullopt;
  }
};

}  // namespace zelk::core::testing
