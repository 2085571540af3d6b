#include "platform/folder_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include "runtime/files.h"

namespace zelk::platform {
namespace {

// Answers whether the lock was taken; false only where `wait` is off and another holds it.
std::expected<bool, std::string> take(int fd, bool wait) {
  const int operation = wait ? LOCK_EX : LOCK_EX | LOCK_NB;
  while (::flock(fd, operation) != 0) {
    if (errno == EWOULDBLOCK && !wait) return false;
    if (errno != EINTR) return std::unexpected(runtime::os_error_text(errno));
  }
  return true;
}

std::expected<std::optional<FolderLock>, std::string> lock(const std::filesystem::path& folder,
                                                           bool wait) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(runtime::os_error_text(errno));
  auto taken = take(fd.get(), wait);
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return std::nullopt;
  return FolderLock(std::move(fd));
}

}  // namespace

std::expected<FolderLock, std::string> lock_folder(const std::filesystem::path& folder) {
  auto locked = lock(folder, true);
  if (!locked) return std::unexpected(locked.error());
  return std::move(**locked);
}

std::expected<std::optional<FolderLock>, std::string> try_lock_folder(
    const std::filesystem::path& folder) {
  return lock(folder, false);
}

}  // namespace zelk::platform
