#pragma once
// An exclusive lock on a folder shared between processes: flock on the folder's own
// descriptor, released when the lock object goes (or its process ends). The descriptor is
// closed on exec, so no child program keeps a lock its host let go.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace zelk::platform {

class FolderLock {
 public:
  explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

// Blocks until the folder is locked; the error is the operating system's text.
std::expected<FolderLock, std::string> lock_folder(const std::filesystem::path& folder);

// Locks the folder only when no one holds it: none when another holder has it (in this
// process or another). The error is the operating system's text.
std::expected<std::optional<FolderLock>, std::string> try_lock_folder(
    const std::filesystem::path& folder);

// The process holding the lock on `folder` as the kernel lists it (/proc/locks); none when
// no one does, or when the list cannot be read.
std::optional<int> folder_lock_holder(const std::filesystem::path& folder);

}  // namespace zelk::platform
