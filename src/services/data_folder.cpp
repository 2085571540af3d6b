#include "services/data_folder.h"

#include <thread>

namespace zelk::services {
namespace {

// Often enough that a host let go of is taken at once, as the wait is only this long.
constexpr std::chrono::milliseconds kRetryEvery{20};

// The kernel's own record, not a file the holder writes after it took the lock: a file is
// read stale by a host that looks in between.
std::string holder_of(const std::filesystem::path& folder) {
  if (auto pid = platform::folder_lock_holder(folder)) {
    return "zelk-host process " + std::to_string(*pid);
  }
  return "another zelk-host";
}

}  // namespace

DataFolderClaim claim_data_folder(const std::filesystem::path& folder, const ClaimWait& wait) {
  DataFolderClaim claim;
  const auto until = std::chrono::steady_clock::now() + wait.bound;
  for (bool told = false;; told = true) {
    auto locked = platform::try_lock_folder(folder);
    if (!locked) return claim;
    if (*locked) {
      claim.lock = std::move(**locked);
      return claim;
    }
    const bool last = std::chrono::steady_clock::now() >= until;
    if (last || !told) {
      std::string holder = holder_of(folder);
      if (last) {
        claim.holder = std::move(holder);
        return claim;
      }
      if (wait.on_wait) wait.on_wait(holder);
    }
    std::this_thread::sleep_for(kRetryEvery);
  }
}

}  // namespace zelk::services
