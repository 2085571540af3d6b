// The store slot of the core service: saves without a store, and saves that race.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "core/app_state.h"
#include "core/workspace_ops.h"
#include "core/workspace_rows.h"
#include "core_fixture.h"

namespace zelk::core::testing {
namespace {

using StoreSlotTest = CoreTest;

TEST_F(StoreSlotTest, WithoutAStoreEverySaveSucceedsWithoutEffect) {
  EXPECT_FALSE(core().store_handle());
  auto made = create_workspace(core(), "w", std::nullopt);
  ASSERT_TRUE(made) << made.error();
  const auto id = *parse_workspace_handle(made->handle);
  EXPECT_TRUE(core().persist_workspace(id));
  EXPECT_TRUE(core().save_active_workspace_id());
  // Even for a workspace that does not exist: there is nothing to write it to.
  EXPECT_TRUE(core().persist_workspace(text::Uuid::new_v4()));
}

TEST_F(StoreSlotTest, NoActiveWorkspaceIsSavedAsTheEmptyText) {
  auto stored = attach_store();
  auto made = create_workspace(core(), "w", std::nullopt);
  ASSERT_TRUE(made);
  EXPECT_EQ(*get_app_state(*stored, kActiveWorkspaceKey),
            made->handle.substr(std::string("workspace:").size()));
  ASSERT_TRUE(close_workspace(core(), made->handle));
  EXPECT_EQ(*get_app_state(*stored, kActiveWorkspaceKey), "");
}

// Saves of one workspace from many tasks at once: whatever order they finish in, the row
// ends with the state the workspace has in memory, not with an older copy written late.
TEST_F(StoreSlotTest, RacingSavesLeaveTheNewestStateStored) {
  auto stored = attach_store();
  auto made = create_workspace(core(), "w", std::nullopt);
  ASSERT_TRUE(made);
  const auto id = *parse_workspace_handle(made->handle);

  // Each round is one short race; the late write, when it happens, shows at its end.
  constexpr int kRounds = 60;
  constexpr int kThreads = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        auto renamed =
            rename_workspace(core(), made->handle, std::to_string(round) + "-" + std::to_string(t));
        EXPECT_TRUE(renamed) << renamed.error();
      });
    }
    for (auto& thread : threads) thread.join();

    std::string in_memory;
    {
      auto manager = core().lock_workspace_manager();
      in_memory = (*manager->get_workspace(id))->name;
    }
    auto rows = list_workspace_rows(*stored);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    ASSERT_EQ(rows->front().name, in_memory) << "round " << round;
    ASSERT_EQ(nlohmann::json::parse(rows->front().state_json)["workspace"]["name"], in_memory);
  }
}

}  // namespace
}  // namespace zelk::core::testing
