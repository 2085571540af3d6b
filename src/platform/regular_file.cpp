/*
 * Reads files whole under a byte cap, telling a file that fits from one that goes past it. Control
 * runs through three layers: the first opens and reads, the second turns a refused or incomplete
 * read into a reason, and the last drops that reason. Partial text never leaves the upper two.
 */
#include "platform/regular_file.h"

#include <spdlog/spdlog.h>

#include "platform/file_lines.h"
#include "runtime/logging.h"
#include "text/utf8.h"

namespace zelk::platform {

std::expected<FileHead, FileReadError> read_regular_file_head(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  auto file = OpenRegularFile::open(path);
  if (!file) return std::unexpected(file.error());
  FileHead head;
  if (auto read = file->read_at(0, max_bytes, head.bytes); !read) {
    return std::unexpected(read.error());
  }
  // A short count is taken as the end of the file: 10 bytes under a limit of 16 need no probe,
  // exactly 16 do.
  if (head.bytes.size() < max_bytes) {
    head.complete = true;
    return head;
  }
  // Exactly at the limit: one more byte tells whether anything follows.
  std::string probe;
  if (auto read = file->read_at(max_bytes, 1, probe); !read) return std::unexpected(read.error());
  head.complete = probe.empty();
  return head;
}

std::expected<std::string, std::string> read_carried_file_or_reason(
    const std::filesystem::path& path, std::size_t max_bytes) {
  auto head = read_regular_file_head(path, max_bytes);
  // Logs `why` before moving it into the result. Other open or read failures bypass this and
  // return their message without a warning.
  const auto skipped = [&](std::string why) -> std::expected<std::string, std::string> {
    runtime::logger("zelk_host::files")
        ->warn("skipped {} ({})", text::decode_utf8_lossy(path.native()), why);
    return std::unexpected(std::move(why));
  };
  if (!head) {
    if (head.error().not_regular) return skipped("not a regular file");
    return std::unexpected(std::move(head.error().message));
  }
  if (!head->complete) return skipped("larger than " + std::to_string(max_bytes) + " bytes");
  return std::move(head->bytes);
}

std::optional<std::string> read_carried_file(const std::filesystem::path& path,
                                             std::size_t max_bytes) {
  auto text = read_carried_file_or_reason(path, max_bytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace zelk::platform
