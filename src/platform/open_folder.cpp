/*
 * Lists a folder and opens its entries by calls relative to one held descriptor. OpenFolder::open
 * makes the first handle from a path; names from for_each_entry then go to open_folder or
 * open_file on that same handle, and a subfolder is walked the same way. A failed open answers the
 * system's text, while a failed listing just ends.
 */
#include "platform/open_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/os_error.h"

namespace zelk::platform {
namespace {

// Reads errno, so call it right after the failed open, before another call can change it.
FileReadError open_failure() {
  return FileReadError{false, os_error_text(errno)};
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

EntryKind kind_of(int folder, const dirent& entry) {
  switch (entry.d_type) {
    case DT_DIR:
      return EntryKind::Folder;
    case DT_REG:
      return EntryKind::File;
    case DT_LNK:
      return EntryKind::Link;
    case DT_UNKNOWN: {
      struct stat st {};
      // An entry that vanished since it was listed ends up as Other.
      if (::fstatat(folder, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
      return kind_of_mode(st.st_mode);
    }
    default:
      return EntryKind::Other;
  }
}

}  // namespace

std::expected<OpenFolder, FileReadError> OpenFolder::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.open()) return std::unexpected(open_failure());
  return OpenFolder(std::move(fd));
}

void OpenFolder::for_each_entry(
    const std::function<void(std::string_view name, EntryKind kind)>& each) const {
  // The stream takes a descriptor of its own, so this folder stays open for the opens below.
  const int listed = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return;
  // On success the stream owns the duplicate and closedir closes it; only on failure is it closed
  // by hand.
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return;
  }
  ::rewinddir(dir);
  // The duplicate shares its read position with fd_, hence the rewind: without it a second listing
  // would begin where the first ended.
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    // The name points into the stream's entry, so a callback that keeps it must copy it.
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    each(name, kind_of(::dirfd(dir), *entry));
  }
  ::closedir(dir);
}

std::expected<OpenFolder, FileReadError> OpenFolder::open_folder(std::string_view name) const {
  const std::string entry(name);
  // O_NOFOLLOW guards only the last part of a path, so the name must be a bare entry name.
  UniqueFd fd(::openat(fd_.get(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.open()) return std::unexpected(open_failure());
  return OpenFolder(std::move(fd));
}

std::expected<OpenRegularFile, FileReadError> OpenFolder::open_file(std::string_view name) const {
  const std::string entry(name);
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  UniqueFd fd(::openat(fd_.get(), entry.c_str(),
                       O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd.open()) return std::unexpected(open_failure());
  return OpenRegularFile::adopt(std::move(fd));
}

std::expected<std::filesystem::path, FileReadError> OpenFolder::resolved_path() const {
  return descriptor_path(fd_.get());
}

}  // namespace zelk::platform
