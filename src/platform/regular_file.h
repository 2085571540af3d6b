#pragma once
// Reading a file that must be a regular file, without ever blocking on a FIFO or a device.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace zelk::platform {

struct FileHead {
  std::string bytes;      // the first bytes of the file, at most the limit asked for
  bool complete = false;  // the whole file was read
};

struct FileReadError {
  bool not_regular = false;  // it exists but is a folder, a FIFO, a device or a socket
  std::string message;       // the operating system's text ("No such file or directory")
};

// Reads at most `max_bytes` from the start of `path` (links are followed). Anything but a
// regular file is refused before a byte is read, so a FIFO with no writer cannot hang the
// caller.
std::expected<FileHead, FileReadError> read_regular_file_head(const std::filesystem::path& path,
                                                              std::size_t max_bytes);

// The whole text of a file a workspace or a repository can carry (a pack, a rule, a command,
// a server list): none when it is missing or unreadable, and none, with a warning naming the
// file, when it is no regular file (a FIFO, a device, a link to one) or holds more than
// `max_bytes`. Never blocks on a FIFO and never reads past the cap.
std::optional<std::string> read_carried_file(const std::filesystem::path& path,
                                             std::size_t max_bytes);

// read_carried_file with why a file was not read: the operating system's text, "not a regular
// file" or "larger than <max_bytes> bytes" (the last two with the warning).
std::expected<std::string, std::string> read_carried_file_or_reason(
    const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace zelk::platform
