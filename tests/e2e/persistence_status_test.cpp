// A host that had to fall back to memory-only workspaces and a temporary credential store
// still answers every change, and says in its identity that those changes will not last.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_process.h"
#include "support/host_restarts.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

using PersistenceStatusE2E = HostRestartTest;

TEST_F(PersistenceStatusE2E, AHostThatCannotSaveSaysSoUntilItCanAgain) {
  // A file where the data folder belongs: neither the database nor the credentials fit.
  fs::create_directories(host_data_dir().parent_path());
  std::ofstream(host_data_dir()) << "not a folder";
  start();
  ok("workspace_create", {{"name", "kept in memory"}});
  const Json off = ok("system_identify")["persistence"];
  EXPECT_EQ(off["workspaces"], "memory_only");
  EXPECT_EQ(off["credentials"], "temporary_folder");
  EXPECT_EQ(off["saved"], false);
  ASSERT_TRUE(off["warning"].is_string());
  EXPECT_EQ(off["warning"],
            "Changes are not saved: the database could not be opened, so workspaces, settings "
            "and layouts are kept in memory only; credentials are kept in a temporary folder. "
            "They are lost when the host exits.");
  stop();

  fs::remove(host_data_dir());
  start();
  EXPECT_EQ(ok("workspace_list"), Json::array());  // the memory-only workspace is gone
  const Json on = ok("system_identify")["persistence"];
  EXPECT_EQ(on["saved"], true);
  EXPECT_TRUE(on["warning"].is_null());
  EXPECT_EQ(on["workspaces"], "database");
  EXPECT_EQ(on["credentials"], "data_folder");
}

}  // namespace
}  // namespace zelk::testing
