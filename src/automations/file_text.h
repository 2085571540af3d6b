#pragma once
// Whole small files as UTF-8 text, for the daemon's files, cards and automation files.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelk::automations {

// The file's text; none when it is missing, not a regular file (a FIFO never blocks the
// tick), larger than any file of ours should be, or not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

// The entries of `folder` in listing order; none when it cannot be listed, and the listing
// stops at an entry it cannot report.
std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder);

}  // namespace zelk::automations
