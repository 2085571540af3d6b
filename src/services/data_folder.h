#pragma once
// The host data folder belongs to one host at a time. Two hosts writing it would each save
// their own copy over the other's: the credential files, the conversations of zelk.db. So a
// host takes an advisory lock on the folder at start, for as long as it runs. A host started
// while the last one is still exiting (a front end that restarts its host) waits for that one
// to let go, a few seconds at most. A host that still finds the folder held runs as for an
// unusable data folder: workspaces and conversations in memory only, credentials in a folder
// of its own that goes with it, and host-ready and system_identify saying that nothing is
// saved and who holds the folder. With the lock, this host is the only writer of the store.
//
// The automations daemon (`zelk-host --daemon`) takes no part in this lock and never opens
// the host data folder: it works in the application folder's `automations` folder, where
// each of its ticks and each tick the host makes in its place take that folder's own lock in
// turn (automations/tick.h). A daemon therefore works beside a host, and beside a second
// host that found the data folder held.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/folder_lock.h"

namespace zelk::services {

// How long a host waits for the one before it: an exiting host lets go within half a second
// or so, longer as its data grows.
inline constexpr std::chrono::milliseconds kHolderWait = std::chrono::seconds(5);

struct DataFolderClaim {
  // Held for the life of the host; none when another holds the folder, or when it cannot be
  // opened at all (the store then reports the folder unusable, as it would anyway).
  std::optional<platform::FolderLock> lock;
  // Set when another process holds the folder: "zelk-host process 1234", the process the
  // kernel names as the lock's holder, or "another zelk-host" when it names none.
  std::optional<std::string> holder;
};

struct ClaimWait {
  std::chrono::milliseconds bound = kHolderWait;
  // Told once, with the holder, when the folder is found held and the wait begins.
  std::function<void(const std::string& holder)> on_wait;
};

// Locks `folder`, waiting up to `wait.bound` for a holder to let go.
DataFolderClaim claim_data_folder(const std::filesystem::path& folder, const ClaimWait& wait = {});

}  // namespace zelk::services
