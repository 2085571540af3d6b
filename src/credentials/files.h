#pragma once
// The store's file work: a private folder, whole-file reads, private atomic writes. Errors
// are Io with the operating system's text.
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "credentials/error.h"

namespace zelk::credentials {

// Creates `dir` with its parents; the folder itself is made private (0700) even when it
// was there already, since it holds the key.
Result<void> make_private_folder(const std::filesystem::path& dir);
// The whole file; none when it does not exist.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);
// Written to a unique temporary sibling with mode 0600, then renamed over `path`.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view content);

// The store's JSON files, each one object. Reading: none when the file does not exist,
// Serialization when it is no JSON object. Writing: pretty-printed, through
// write_private_file.
Result<std::optional<nlohmann::json>> read_json_object_file(const std::filesystem::path& path);
Result<void> write_json_file(const std::filesystem::path& path,
                             const nlohmann::ordered_json& value);

CredentialError io_errno(int err);

// Test seam: when set, asked before each write_private_file with the target; a non-zero
// errno it answers fails that write as the disk would have, before anything is written.
void set_write_fault_for_tests(int (*fault)(const std::filesystem::path& target));

}  // namespace zelk::credentials
