#include "platform/folder_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include "runtime/files.h"

namespace zelk::platform {

std::expected<FolderLock, std::string> lock_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(runtime::os_error_text(errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(runtime::os_error_text(errno));
  }
  return FolderLock(std::move(fd));
}

}  // namespace zelk::platform
