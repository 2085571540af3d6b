#pragma once
// Whole small files as UTF-8 text, for the daemon's files, cards and automation files.
#include <filesystem>
#include <optional>
#include <string>

namespace zelk::automations {

// The file's text; none when it is missing, not a regular file (a FIFO never blocks the
// tick), larger than any file of ours should be, or not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace zelk::automations
