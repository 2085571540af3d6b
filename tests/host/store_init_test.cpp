// What start-up does with the store: bringing back the terminals of the restored
// workspaces.
#include "host/store_init.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "core/workspace_ops.h"
#include "terminal/service.h"

namespace zelk::host {
namespace {

class TerminalRestoreAtStart : public core::testing::CoreTest {
 protected:
  struct Made {
    text::Uuid workspace;
    text::Uuid surface;
  };
  // Workspaces whose terminals were running when the host last ended, in the order
  // start-up visits them.
  std::vector<Made> stopped_workspaces(int count) {
    for (int i = 0; i < count; ++i) {
      auto made = core::create_workspace_with_terminal(core(), "W", std::nullopt, std::nullopt);
      EXPECT_TRUE(made) << made.error().error;
    }
    std::vector<Made> out;
    auto manager = core().lock_workspace_manager();
    for (const workspace::Workspace* w : manager->workspaces()) {
      out.push_back({w->id, w->panes.front().surfaces.front().id});
    }
    manager.unlock();
    for (const auto& m : out) EXPECT_TRUE(terminals().stop_session(m.surface));
    return out;
  }
  // Stored output that cannot be decoded: the restore of this workspace fails.
  void break_stored_output(const Made& m) {
    auto manager = core().lock_workspace_manager();
    auto w = manager->get_workspace(m.workspace);
    ASSERT_TRUE(w);
    (*w)->panes.front().surfaces.front().terminal->scrollback_base64 = "not base64!";
  }
};

TEST_F(TerminalRestoreAtStart, AWorkspaceThatFailsKeepsNoneOfTheOthersDown) {
  for (const std::size_t broken : {0u, 1u}) {
    SCOPED_TRACE("broken workspace visited " + std::to_string(broken + 1) + " of 2");
    const auto made = stopped_workspaces(2);
    ASSERT_EQ(made.size(), 2u);
    break_stored_output(made[broken]);
    restore_terminals_at_start(core());
    const Made& good = made[1 - broken];
    EXPECT_TRUE(terminals().session_exists(good.surface));
    EXPECT_FALSE(terminals().session_exists(made[broken].surface));
    for (const auto& m : made) {
      EXPECT_TRUE(core::close_workspace_cmd(core(), core::workspace_handle(m.workspace)));
    }
  }
}

}  // namespace
}  // namespace zelk::host
