/*
 * Reads and writes the credential store's files and turns operating-system and JSON failures into
 * CredentialError. The JSON functions sit on top of the plain ones: reading goes through
 * read_whole_file, writing through write_private_file, so the test fault reaches JSON writes too.
 */
#include "credentials/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "json/value_errors.h"
#include "runtime/files.h"

namespace zelk::credentials {

namespace fs = std::filesystem;

namespace {
// Atomic because a test may set it while another thread is writing.
std::atomic<int (*)(const fs::path&)> write_fault{nullptr};
}  // namespace

void set_write_fault_for_tests(int (*fault)(const fs::path& target)) {
  write_fault = fault;
}

CredentialError io_errno(int err) {
  return CredentialError::io(runtime::os_error_text(err));
}

Result<void> make_private_folder(const fs::path& dir) {
  auto made = runtime::create_private_dirs(dir);
  if (!made) return std::unexpected(CredentialError::io(std::move(made.error())));
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(io_errno(errno));
  return {};
}

// A missing file is a normal answer, which lets callers tell a first start from a failed read.
Result<std::optional<std::string>> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(io_errno(errno));
  }
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal interrupted the read before any data arrived; trying again loses nothing.
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(io_errno(err));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

Result<void> write_private_file(const fs::path& path, std::string_view content) {
  // Loaded once, so the pointer that is tested is also the one called, even if it is cleared
  // meanwhile.
  if (auto fault = write_fault.load()) {
    if (const int err = fault(path); err != 0) return std::unexpected(io_errno(err));
  }
  auto written = runtime::write_file_atomic(path, content, 0600);
  if (!written) return std::unexpected(CredentialError::io(std::move(written.error())));
  return {};
}

Result<std::optional<nlohmann::json>> read_json_object_file(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<nlohmann::json>();
  auto value = json::parse_text(**text);
  if (!value) return std::unexpected(CredentialError::serialization(value.error().to_string()));
  if (!value->is_object()) {
    return std::unexpected(CredentialError::serialization(json::invalid_type(*value, "a map")));
  }
  return std::optional<nlohmann::json>(std::move(*value));
}

Result<void> write_json_file(const fs::path& path, const nlohmann::ordered_json& value) {
  std::string text;
  // dump throws when a string is not valid UTF-8. The text is complete before the file is touched,
  // so such a failure leaves the old file in place.
  try {
    text = value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(CredentialError::serialization(e.what()));
  }
  return write_private_file(path, text);
}

}  // namespace zelk::credentials
