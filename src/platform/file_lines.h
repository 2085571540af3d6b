#pragma once
// Lines from the start or the end of a regular file within a byte budget, so a file of any
// size costs no more than the lines asked for.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/regular_file.h"
#include "platform/unique_fd.h"

namespace zelk::platform {

// A regular file open for reading. Anything else is refused before a byte is read, so a FIFO
// with no writer cannot hang the caller. The size is taken at opening: bytes appended later
// are not read.
class OpenRegularFile {
 public:
  static std::expected<OpenRegularFile, FileReadError> open(const std::filesystem::path& path);
  // A descriptor opened for reading, refused unless it is a regular file.
  static std::expected<OpenRegularFile, FileReadError> adopt(UniqueFd fd);

  std::uint64_t size() const { return size_; }
  // Last modification in whole seconds since the epoch, as seen at opening; 0 before 1970.
  std::uint64_t modified_unix_secs() const { return modified_unix_secs_; }
  // Where the open file lies, every link resolved: what a containment check must look at,
  // since the name opened may have been swapped for a link in the meantime.
  std::expected<std::filesystem::path, FileReadError> resolved_path() const;
  // Appends to `out` the bytes from `offset` up to `length` of them, fewer only at the end of
  // the file as it was opened.
  std::expected<void, FileReadError> read_at(std::uint64_t offset, std::size_t length,
                                             std::string& out) const;

 private:
  OpenRegularFile(UniqueFd fd, std::uint64_t size, std::uint64_t modified_unix_secs)
      : fd_(std::move(fd)), size_(size), modified_unix_secs_(modified_unix_secs) {}
  UniqueFd fd_;
  std::uint64_t size_ = 0;
  std::uint64_t modified_unix_secs_ = 0;
};

// Where an open descriptor lies, every link resolved.
std::expected<std::filesystem::path, FileReadError> descriptor_path(int fd);

// The text of the first `max_lines` lines, line feeds kept, read forwards in blocks and never
// more than `max_bytes` of them. A line the budget cuts off is left out; a last line without
// a line feed counts when the file ends there.
std::expected<std::string, FileReadError> read_head_lines(const OpenRegularFile& file,
                                                          std::size_t max_lines,
                                                          std::size_t max_bytes);

// The lines of a file from the last to the first, read backwards from the end in blocks and
// never more than `max_bytes` in all. Lines split as text::split_lines splits them: a final
// line feed opens no further line, and a carriage return before a line feed is dropped.
class BackwardLines {
 public:
  BackwardLines(const OpenRegularFile& file, std::size_t max_bytes);

  // The line before the one given last, or none at the start of the file or at a line whose
  // start lies beyond the budget (then `cut()` is true).
  std::expected<std::optional<std::string>, FileReadError> previous();
  bool cut() const { return cut_; }

 private:
  const OpenRegularFile& file_;
  std::size_t budget_left_;
  std::uint64_t start_;            // file offset of pending_'s first byte
  std::string pending_;            // bytes read and not given yet, up to the next line's end
  bool trailing_checked_ = false;  // the file's final line feed seen to
  bool terminated_ = true;         // the next line given ends in a line feed
  bool done_ = false;
  bool cut_ = false;
};

}  // namespace zelk::platform
