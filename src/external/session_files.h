#pragma once
// File-system reads shared by the session stores and the transcript reader.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace zelk::platform {
struct FileReadError;
}

namespace zelk::external {

// A read error as the session readers give it: "not a regular file: <path>" or the system's
// text.
std::string session_read_error(const platform::FileReadError& error,
                               const std::filesystem::path& path);

// The whole file as UTF-8 text, or the reason it cannot be had: the read error, "file too
// large: <path>" past a generous cap, or "stream did not contain valid UTF-8". Only regular
// files are read, so a FIFO never hangs us. For a store kept in one JSON file; session files
// are read by their head or their tail instead.
std::expected<std::string, std::string> read_session_text(const std::filesystem::path& path);

// The first `max_lines` lines of a session file, the way read_session_text answers, read
// within a fixed byte budget whatever the file's size: listing needs no more. The file's
// modification time comes from the same opening; a file that cannot be opened has it looked
// up by its path.
struct SessionHead {
  std::expected<std::string, std::string> text;
  std::uint64_t modified_unix_secs = 0;
};
SessionHead read_session_head(const std::filesystem::path& path, std::size_t max_lines);

// Last modification in whole seconds since the epoch; 0 when unreadable or before 1970.
std::uint64_t modified_unix_secs(const std::filesystem::path& path);

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Calls `each` for every entry of `folder`; a folder that cannot be listed gives none, and the
// listing stops at an entry that cannot be read. An entry knows its kind from the listing, so
// asking whether it is a folder costs no further call unless it is a link.
void for_each_entry(const std::filesystem::path& folder,
                    const std::function<void(const std::filesystem::directory_entry&)>& each);

// Calls `found` for every "*.jsonl" file in `folder` and its subfolders down to `max_depth`
// (links followed; folders that cannot be listed are passed over).
void walk_jsonl_files(const std::filesystem::path& folder, int depth, int max_depth,
                      const std::function<void(const std::filesystem::path&)>& found);

// The text after the last dot of the file name, a leading dot not counting.
std::string file_extension(const std::filesystem::path& path);

}  // namespace zelk::external
