/*
 * Takes an exclusive flock on a folder's own descriptor, either waiting or giving up at once, and
 * hands the descriptor to a FolderLock, which keeps it open and so keeps the lock. Both public
 * lock calls go through one helper and differ only in the wait flag. Finding the holder takes no
 * lock: it matches the folder's device and inode against the kernel's lock list.
 */
#include "platform/folder_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "runtime/files.h"

namespace zelk::platform {
namespace {

// Answers whether the lock was taken; false only where `wait` is off and another holds it.
std::expected<bool, std::string> take(int fd, bool wait) {
  const int operation = wait ? LOCK_EX : LOCK_EX | LOCK_NB;
  while (::flock(fd, operation) != 0) {
    if (errno == EWOULDBLOCK && !wait) return false;
    // A signal can interrupt a waiting flock with EINTR, which is simply tried again.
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

// "maj:min:inode" as /proc/locks writes a lock's file: the device numbers in hex.
bool names_file(std::string_view field, const struct stat& st) {
  unsigned long parts[3];
  const char* at = field.data();
  const char* end = field.data() + field.size();
  for (int i = 0; i < 3; ++i) {
    const auto read = std::from_chars(at, end, parts[i], i < 2 ? 16 : 10);
    if (read.ec != std::errc()) return false;
    at = read.ptr;
    if (i < 2 && (at == end || *at++ != ':')) return false;
  }
  // For "fe:00:10953039" the parts are 254, 0 and 10953039; text left after the inode is refused.
  return at == end && parts[0] == ::major(st.st_dev) && parts[1] == ::minor(st.st_dev) &&
         parts[2] == st.st_ino;
}

}  // namespace

std::optional<int> folder_lock_holder(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  std::ifstream locks("/proc/locks");
  // "1: FLOCK  ADVISORY  WRITE 4242 fe:00:10953039 0 EOF"; a waiter's line has "->" after
  // the number, so it never reads as a holder.
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, type, mode, access, file;
    int pid = 0;
    // On a waiter's line the "->" shifts the fields by one, so reading the pid meets "WRITE" and
    // fails.
    if (!(fields >> number >> type >> mode >> access >> pid >> file)) continue;
    if (type == "FLOCK" && access == "WRITE" && pid > 0 && names_file(file, st)) return pid;
  }
  return std::nullopt;
}

std::expected<FolderLock, std::string> lock_folder(const std::filesystem::path& folder) {
  auto locked = lock(folder, true);
  if (!locked) return std::unexpected(locked.error());
  // With waiting on, lock never answers an empty optional, so the inner dereference has a value.
  return std::move(**locked);
}

std::expected<std::optional<FolderLock>, std::string> try_lock_folder(
    const std::filesystem::path& folder) {
  return lock(folder, false);
}

}  // namespace zelk::platform
