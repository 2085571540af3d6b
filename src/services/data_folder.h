#pragma once
// The host data folder belongs to one host at a time. Two hosts writing it would each save
// their own copy over the other's: the credential files, the conversations of zelk.db. So a
// host takes an advisory lock on the folder at start, for as long as it runs, and writes its
// process id beside it (kHolderFile). A host that finds the folder held runs as for an
// unusable data folder: workspaces and conversations in memory only, credentials in the
// temporary fallback folder, and system_identify saying that nothing is saved and who holds
// the folder. With the lock, this host is the only writer of the store.
//
// The automations daemon (`zelk-host --daemon`) takes no part in this lock and never opens
// the host data folder: it works in the application folder's `automations` folder, where
// each of its ticks and each tick the host makes in its place take that folder's own lock in
// turn (automations/tick.h). A daemon therefore works beside a host, and beside a second
// host that found the data folder held.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folder_lock.h"

namespace zelk::services {

inline constexpr std::string_view kHolderFile = "host.pid";

struct DataFolderClaim {
  // Held for the life of the host; none when another holds the folder, or when it cannot be
  // opened at all (the store then reports the folder unusable, as it would anyway).
  std::optional<platform::FolderLock> lock;
  // Set when another process holds the folder: "zelk-host process 1234", or "another
  // zelk-host" when its record cannot be read. The holder writes its record just after it
  // took the lock, so a host that looks in between names the one before it, if any.
  std::optional<std::string> holder;
};

// Locks `folder` without waiting and, once locked, records this process as its holder.
DataFolderClaim claim_data_folder(const std::filesystem::path& folder);

}  // namespace zelk::services
