#pragma once
// A folder held open while it is listed and read from: its entries are opened relative to it
// and never through a link, so what is reached below a folder stays below it whatever is
// renamed or swapped for a link meanwhile, at no cost of resolving each path.
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/file_lines.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"

namespace zelk::platform {

// What the listing says an entry is; a file system that does not say is asked without
// following a link.
enum class EntryKind { Folder, File, Link, Other };

class OpenFolder {
 public:
  // The folder at `path`, links on the way followed.
  static std::expected<OpenFolder, FileReadError> open(const std::filesystem::path& path);

  // Calls `each` with the name and kind of every entry but "." and "..", in listing order; an
  // entry that cannot be read ends the listing.
  void for_each_entry(const std::function<void(std::string_view name, EntryKind kind)>& each) const;
  // The entry `name` of this folder: a folder, or a regular file; never through a link.
  std::expected<OpenFolder, FileReadError> open_folder(std::string_view name) const;
  std::expected<OpenRegularFile, FileReadError> open_file(std::string_view name) const;
  // Where the folder lies, every link resolved.
  std::expected<std::filesystem::path, FileReadError> resolved_path() const;

 private:
  explicit OpenFolder(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace zelk::platform
