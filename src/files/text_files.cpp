#include "files/text_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "platform/regular_file.h"
#include "runtime/files.h"
#include "services/path_policy.h"
#include "text/utf8.h"

namespace zelk::files {
namespace fs = std::filesystem;

namespace {

struct FileBytes {
  std::string prefix;       // at most `keep` leading bytes
  std::uint64_t total = 0;  // the file's length
};

// Reads the first `keep` bytes of the file and no more, so a huge file costs neither time nor
// memory. Its length beyond them is the size the file reports (at least one byte more when
// something follows, for files such as those of /proc that report none).
std::expected<FileBytes, int> read_prefix(const std::string& path, std::size_t keep) {
  // O_NONBLOCK: a FIFO in the tree must not hold the request waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno);
  FileBytes out;
  std::string chunk(64 * 1024, '\0');
  bool at_end = false;
  while (!at_end) {
    // The last round asks for one byte past `keep`: whether anything follows.
    const std::size_t left = keep - out.prefix.size();
    const std::size_t want = left >= chunk.size() ? chunk.size() : left + 1;
    const ssize_t n = ::read(fd, chunk.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    at_end = n == 0;
    const auto got = static_cast<std::size_t>(n);
    out.prefix.append(chunk.data(), std::min(got, left));
    out.total += got;
    if (got > left) break;
  }
  struct stat st {};
  if (!at_end && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    out.total = std::max(out.total, static_cast<std::uint64_t>(st.st_size));
  }
  ::close(fd);
  return out;
}

// How much of the file a save replaces is read to learn its line ending. A larger file is
// judged by its head: enough to tell, and a save never reads without end.
constexpr std::size_t kExistingTextLimit = 64u << 20;

// The current text of the file a save replaces: none when it cannot be read, is no regular
// file (a FIFO or a link to a device would never end) or is not UTF-8.
std::optional<std::string> existing_text(const std::string& path) {
  auto head = platform::read_regular_file_head(path, kExistingTextLimit);
  if (!head) return std::nullopt;
  const std::string_view checked =
      head->complete ? std::string_view(head->bytes) : text::without_cut_last_char(head->bytes);
  if (!text::is_valid_utf8(checked)) return std::nullopt;
  return std::move(head->bytes);
}

int mode_for(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return 0644;
}

}  // namespace

std::expected<DecodedFile, std::string> read_file_detailed(const std::string& path) {
  auto bytes = read_prefix(path, kDecodeLimit);
  if (!bytes) {
    return std::unexpected("failed to read file '" + path +
                           "': " + runtime::os_error_text(bytes.error()));
  }
  return decode_text_bytes(bytes->prefix, kDecodeLimit, bytes->total);
}

std::expected<std::string, std::string> read_file_text(const std::string& path) {
  auto decoded = read_file_detailed(path);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (decoded->is_binary) {
    return std::unexpected("file '" + path + "' appears binary (encoding=" + decoded->encoding +
                           ")");
  }
  return std::move(decoded->content);
}

std::expected<void, std::string> write_file_atomic(const std::string& path,
                                                   std::string_view content) {
  const fs::path target(path);
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      return std::unexpected("failed to create parent directories for '" + path +
                             "': " + runtime::os_error_text(ec.value()));
    }
  }
  const std::string converted = convert_line_endings(existing_text(path), content);
  auto written = runtime::write_file_atomic_detailed(target, converted, mode_for(path));
  if (written) return {};
  const auto& failure = written.error();
  if (failure.step == runtime::AtomicWriteError::Step::Temporary) {
    return std::unexpected("failed to write temp file '" +
                           services::path_display(failure.temp_path) + "': " + failure.message);
  }
  return std::unexpected("failed to finalize file '" + path + "': " + failure.message);
}

}  // namespace zelk::files
