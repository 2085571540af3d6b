#pragma once
// Opening and saving the user's files for the editor. Paths arrive already resolved by
// the path policy; error texts name the path as given here.
#include <expected>
#include <string>
#include <string_view>

#include "files/decode.h"

namespace zelk::files {

// Reads the file and decodes at most its first 8 MiB. Error: "failed to read file '<path>':
// <system text>".
std::expected<DecodedFile, std::string> read_file_detailed(const std::string& path);

// read_file_detailed, refusing binary content: "file '<path>' appears binary (encoding=...)".
std::expected<std::string, std::string> read_file_text(const std::string& path);

// Saves `content` with the line endings of the file it replaces, through a temporary
// sibling renamed over the target in one step, so a failed save leaves the old file whole.
// Missing parent folders are created. An existing file keeps its permission bits.
std::expected<void, std::string> write_file_atomic(const std::string& path,
                                                   std::string_view content);

}  // namespace zelk::files
