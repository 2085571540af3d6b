#include "platform/regular_file.h"

#include "platform/file_lines.h"

namespace zelk::platform {

std::expected<FileHead, FileReadError> read_regular_file_head(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  auto file = OpenRegularFile::open(path);
  if (!file) return std::unexpected(file.error());
  FileHead head;
  if (auto read = file->read_at(0, max_bytes, head.bytes); !read) {
    return std::unexpected(read.error());
  }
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

}  // namespace zelk::platform
