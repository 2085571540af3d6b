#include "services/data_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/host_folders.h"
#include "support/temp_folder.h"

namespace zelk::services {
namespace {

using zelk::testing::read_file_bytes;
using zelk::testing::TempFolder;
using zelk::testing::write_file_bytes;

// One holder at a time, named to the next claimant by its record; free again once it lets go.
TEST(DataFolder, OneHostAtATimeAndTheOthersAreToldWhoHoldsIt) {
  TempFolder folder;
  const std::string own = std::to_string(::getpid());
  {
    DataFolderClaim first = claim_data_folder(folder.path());
    ASSERT_TRUE(first.lock);
    EXPECT_FALSE(first.holder);
    EXPECT_EQ(read_file_bytes(folder.path() / kHolderFile), own + "\n");

    // A claim of its own, as another process's would be: flock holds between descriptors.
    DataFolderClaim second = claim_data_folder(folder.path());
    EXPECT_FALSE(second.lock);
    EXPECT_EQ(second.holder, "zelk-host process " + own);
    // A record that does not read as a process id names no one in particular.
    for (const char* record : {"", "12x\n", "-4\n", "99999999999999999999999\n"}) {
      write_file_bytes(folder.path() / kHolderFile, record);
      EXPECT_EQ(claim_data_folder(folder.path()).holder, "another zelk-host") << record;
    }
  }
  DataFolderClaim after = claim_data_folder(folder.path());
  EXPECT_TRUE(after.lock);
  EXPECT_FALSE(after.holder);
  EXPECT_EQ(read_file_bytes(folder.path() / kHolderFile), own + "\n");

  // A folder that cannot be opened is nobody's: the store reports it as unusable.
  const DataFolderClaim missing = claim_data_folder(folder.path() / "missing");
  EXPECT_FALSE(missing.lock);
  EXPECT_FALSE(missing.holder);
}

}  // namespace
}  // namespace zelk::services
