#pragma once
// Reading a file the user may have put anything in place of: only a regular file is read,
// and never more than a given number of bytes, so a FIFO, a device or a huge file costs
// nothing and cannot hold up the request.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace zelk::conversation {

// The file's first `max_bytes` bytes (all of it when it is shorter); none when it cannot be
// opened or read, or is not a regular file once opened (symbolic links are followed).
std::optional<std::string> read_regular_file_prefix(const std::filesystem::path& path,
                                                    std::size_t max_bytes);

}  // namespace zelk::conversation
