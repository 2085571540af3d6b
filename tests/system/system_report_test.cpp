/*
 * Checks the workspace tree and the host identity, both built as JSON from the core of the
 * fixture. The tree is read once while empty and again after two workspaces are made, one with a
 * project folder and one without.
 */
#include "system/system_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/core_fixture.h"
#include "core/workspace_ops.h"

namespace zelk::system::testing {
namespace {

using SystemReportTest = core::testing::CoreTest;

TEST_F(SystemReportTest, TreeShowsEveryWorkspaceWithItsLayout) {
  EXPECT_EQ(*build_system_tree(core()), nlohmann::json::parse(R"({"workspaces":[]})"));

  zelk::testing::TempFolder project;
  const std::string b = project.path().string();
  ASSERT_TRUE(create_workspace(core(), "b", b));
  ASSERT_TRUE(create_workspace(core(), "a", std::nullopt));
  auto tree = build_system_tree(core());
  ASSERT_TRUE(tree);
  const auto& list = (*tree)["workspaces"];
  ASSERT_EQ(list.size(), 2u);
  // b was made first, yet a is listed first and is the active one.
  EXPECT_EQ(list[0]["name"], "a");
  EXPECT_TRUE(list[0]["project_path"].is_null());
  EXPECT_EQ(list[0]["active"], true);
  EXPECT_EQ(list[1]["project_path"], b);
  EXPECT_EQ(list[1]["layout"]["schema"], "zelk.workspace");
  EXPECT_EQ(list[1]["layout"]["workspace"]["name"], "b");
  EXPECT_EQ(list[0].size(), 5u);

  // An id that no workspace has gives empty lists, not an error.
  EXPECT_EQ(
      core::snapshot_workspace_value(core(), "workspace:00000000-0000-4000-8000-000000000000"),
      nlohmann::json::parse(R"({"panes":[],"surfaces":[]})"));
}

TEST_F(SystemReportTest, IdentityIsFixedButForUptime) {
  auto id = identify_host(core());
  EXPECT_EQ(id["uptime_seconds"], 0);
  // Uptime is checked on its own and then removed, so that everything else can be compared as one
  // fixed document.
  id.erase("uptime_seconds");
  EXPECT_EQ(id, nlohmann::json::parse(R"({
    "app": "zelk", "arch": ")" + std::string(host_arch_name()) +
                                      R"(", "pipe": "main",
    "platform": "linux", "product_entry": "web+src-tauri", "protocol_version": "v2",
    "release_channel": "developer-preview", "version": "5.4.16"})"));
}

}  // namespace
}  // namespace zelk::system::testing
