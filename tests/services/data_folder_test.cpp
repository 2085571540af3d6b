#include "services/data_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "services/host_services.h"
#include "support/temp_folder.h"

namespace zelk::services {
namespace {

using zelk::testing::TempFolder;

const ClaimWait kNoWait{std::chrono::milliseconds(0), {}};

// One holder at a time, named to the next claimant as the kernel names it; free again once
// it lets go. (flock holds between two descriptors of one process as between processes.)
TEST(DataFolder, OneHostAtATimeAndTheOthersAreToldWhoHoldsIt) {
  TempFolder folder;
  const std::string own = "zelk-host process " + std::to_string(::getpid());
  {
    DataFolderClaim first = claim_data_folder(folder.path(), kNoWait);
    ASSERT_TRUE(first.lock);
    EXPECT_FALSE(first.holder);

    DataFolderClaim second = claim_data_folder(folder.path(), kNoWait);
    EXPECT_FALSE(second.lock);
    EXPECT_EQ(second.holder, own);
  }
  DataFolderClaim after = claim_data_folder(folder.path(), kNoWait);
  EXPECT_TRUE(after.lock);
  EXPECT_FALSE(after.holder);

  // A folder that cannot be opened is nobody's: the store reports it as unusable.
  const DataFolderClaim missing = claim_data_folder(folder.path() / "missing");
  EXPECT_FALSE(missing.lock);
  EXPECT_FALSE(missing.holder);
}

// A host that starts while the last one is still exiting takes the folder once it is let
// go: here the holder lets go only after the claimant has found it held and begun to wait.
TEST(DataFolder, AClaimWaitsForAHolderThatLetsGo) {
  TempFolder folder;
  std::optional<DataFolderClaim> exiting = claim_data_folder(folder.path(), kNoWait);
  ASSERT_TRUE(exiting->lock);
  std::optional<std::string> told;
  ClaimWait wait{std::chrono::minutes(5), [&](const std::string& holder) {
                   told = holder;
                   exiting.reset();
                 }};
  const DataFolderClaim next = claim_data_folder(folder.path(), wait);
  EXPECT_TRUE(next.lock);
  EXPECT_FALSE(next.holder);
  EXPECT_EQ(told, "zelk-host process " + std::to_string(::getpid()));
}

// A host that finds the folder held gets no folder from its services to write in.
TEST(DataFolder, TheServicesGiveAHeldFolderToNoOne) {
  TempFolder folder;
  HostServices holder(folder.path());
  holder.keep_data_folder_claim(claim_data_folder(folder.path(), kNoWait));
  EXPECT_EQ(holder.data_dir(), folder.path());

  HostServices second(folder.path());
  second.keep_data_folder_claim(claim_data_folder(folder.path(), kNoWait));
  const auto refused = second.data_dir();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "data folder in use by zelk-host process " + std::to_string(::getpid()));
  EXPECT_EQ(second.data_folder_name(), folder.path().string());
}

}  // namespace
}  // namespace zelk::services
