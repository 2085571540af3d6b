#include "platform/file_lines.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/os_error.h"

namespace zelk::platform {
namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

FileReadError os_failure() {
  return FileReadError{false, os_error_text(errno)};
}

}  // namespace

std::expected<OpenRegularFile, FileReadError> OpenRegularFile::open(
    const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.open()) return std::unexpected(os_failure());
  return adopt(std::move(fd));
}

std::expected<OpenRegularFile, FileReadError> OpenRegularFile::adopt(UniqueFd fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_failure());
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileReadError{true, "not a regular file"});
  const auto modified = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  return OpenRegularFile(std::move(fd), static_cast<std::uint64_t>(st.st_size), modified);
}

std::expected<std::filesystem::path, FileReadError> OpenRegularFile::resolved_path() const {
  return descriptor_path(fd_.get());
}

std::expected<std::filesystem::path, FileReadError> descriptor_path(int fd) {
  const auto link = "/proc/self/fd/" + std::to_string(fd);
  std::array<char, PATH_MAX> buf{};
  const ssize_t got = ::readlink(link.c_str(), buf.data(), buf.size());
  if (got < 0) return std::unexpected(os_failure());
  if (static_cast<std::size_t>(got) == buf.size()) {
    return std::unexpected(FileReadError{false, os_error_text(ENAMETOOLONG)});
  }
  return std::filesystem::path(std::string(buf.data(), static_cast<std::size_t>(got)));
}

std::expected<void, FileReadError> OpenRegularFile::read_at(std::uint64_t offset,
                                                            std::size_t length,
                                                            std::string& out) const {
  const std::size_t first = out.size();
  std::size_t have = 0;
  while (have < length) {
    // Room grows with what arrived, so a generous length costs nothing on a small file.
    const std::size_t room = std::min(length - have, std::max(kBlockBytes, have));
    // The room is read into as it is made, so it is never filled with zeros first.
    ssize_t got = 0;
    int read_errno = 0;
    out.resize_and_overwrite(first + have + room, [&](char* data, std::size_t) {
      got = ::pread(fd_.get(), data + first + have, room, static_cast<off_t>(offset + have));
      read_errno = errno;
      return first + have + static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    });
    if (got < 0) {
      if (read_errno == EINTR) continue;
      errno = read_errno;
      const auto error = os_failure();
      out.resize(first);
      return std::unexpected(error);
    }
    have += static_cast<std::size_t>(got);
    if (got == 0) break;
    // A short read that reached the size at opening is the end: asking again would only
    // answer nothing, at the cost of a call per small file.
    if (static_cast<std::size_t>(got) < room && offset + have >= size_) break;
  }
  return {};
}

std::expected<std::string, FileReadError> read_head_lines(const OpenRegularFile& file,
                                                          std::size_t max_lines,
                                                          std::size_t max_bytes) {
  std::string text;
  std::size_t lines = 0;
  bool at_end = false;
  while (lines < max_lines && !at_end && text.size() < max_bytes) {
    const std::size_t from = text.size();
    const std::size_t want = std::min(kBlockBytes, max_bytes - from);
    if (auto read = file.read_at(from, want, text); !read) return std::unexpected(read.error());
    at_end = text.size() - from < want || text.size() >= file.size();
    for (auto at = text.find('\n', from); at != std::string::npos; at = text.find('\n', at + 1)) {
      if (++lines == max_lines) {
        text.resize(at + 1);
        return text;
      }
    }
  }
  if (lines == max_lines || !at_end) {
    // The budget ran out inside a line: only whole lines are given.
    const auto last = text.rfind('\n');
    text.resize(last == std::string::npos ? 0 : last + 1);
  }
  return text;
}

BackwardLines::BackwardLines(const OpenRegularFile& file, std::size_t max_bytes)
    : file_(file), budget_left_(max_bytes), start_(file.size()), done_(file.size() == 0) {}

std::expected<std::optional<std::string>, FileReadError> BackwardLines::previous() {
  while (!done_) {
    if (trailing_checked_ || !pending_.empty() || start_ == 0) {
      if (!trailing_checked_) {
        trailing_checked_ = true;
        // The file's own final line feed ends its last line; it opens no further one.
        if (pending_.ends_with('\n'))
          pending_.pop_back();
        else
          terminated_ = false;
        continue;
      }
      const auto lf = pending_.rfind('\n');
      if (lf != std::string::npos || start_ == 0) {
        const std::size_t from = lf == std::string::npos ? 0 : lf + 1;
        std::string line = pending_.substr(from);
        pending_.resize(lf == std::string::npos ? 0 : lf);
        if (terminated_ && line.ends_with('\r')) line.pop_back();
        terminated_ = true;
        done_ = lf == std::string::npos;
        return line;
      }
    }
    if (budget_left_ == 0) {
      done_ = cut_ = true;
      break;
    }
    // Blocks grow with the line being gathered, so a long line is copied a bounded number of
    // times over.
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>({std::max(kBlockBytes, pending_.size()), start_, budget_left_}));
    std::string block;
    block.reserve(want + pending_.size());
    if (auto read = file_.read_at(start_ - want, want, block); !read) {
      return std::unexpected(read.error());
    }
    if (block.size() != want) {
      // The file shrank under us: what was read no longer lines up with its end.
      return std::unexpected(FileReadError{false, "file changed while being read"});
    }
    start_ -= want;
    budget_left_ -= want;
    block += pending_;
    pending_ = std::move(block);
  }
  return std::nullopt;
}

}  // namespace zelk::platform
