#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace zelk::platform {

std::expected<FileHead, FileReadError> read_regular_file_head(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.open()) return std::unexpected(FileReadError{false, os_error_text(errno)});
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(FileReadError{false, os_error_text(errno)});
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileReadError{true, "not a regular file"});

  FileHead head;
  char buf[64 * 1024];
  while (head.bytes.size() < max_bytes) {
    const std::size_t want = std::min(sizeof buf, max_bytes - head.bytes.size());
    const ssize_t got = ::read(fd.get(), buf, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileReadError{false, os_error_text(errno)});
    }
    if (got == 0) {
      head.complete = true;
      return head;
    }
    head.bytes.append(buf, static_cast<std::size_t>(got));
  }
  // Exactly at the limit: one more byte tells whether anything follows.
  char probe;
  ssize_t got;
  do {
    got = ::read(fd.get(), &probe, 1);
  } while (got < 0 && errno == EINTR);
  head.complete = got == 0;
  return head;
}

}  // namespace zelk::platform
