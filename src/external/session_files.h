#pragma once
// File-system reads shared by the session stores and the transcript reader.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/open_folder.h"

namespace zelk::external {

// A session store: its place under HOME, and that place with every link resolved. A file is
// listed or read only when it lies in a store once its own links are resolved too, so a link
// planted in a store reaches nothing outside it; a link to another place in the store is fine.
struct SessionStore {
  std::filesystem::path path;
  std::filesystem::path resolved;

  // Whether `entry`, every link on its way resolved as far as they lead, lies in the store.
  bool holds(const std::filesystem::path& entry) const;
  // The same for a file already open, judged on the file itself, so a name swapped for a link
  // after a check cannot slip by.
  bool holds(const platform::OpenRegularFile& file) const;
  bool holds(const platform::OpenFolder& folder) const;
};

// The store at `path`; none when it is absent or cannot be resolved.
std::optional<SessionStore> resolve_session_store(const std::filesystem::path& path);

// The store under HOME (else USERPROFILE) that holds `entry`; none when no store does.
std::optional<SessionStore> store_holding(const std::filesystem::path& entry);

// A read error as the session readers give it: "not a regular file: <path>" or the system's
// text.
std::string session_read_error(const platform::FileReadError& error,
                               const std::filesystem::path& path);

// The whole file as UTF-8 text, or the reason it cannot be had: the read error, "file too
// large: <path>" past a generous cap, or "stream did not contain valid UTF-8". Only regular
// files are read, so a FIFO never hangs us. For a store kept in one JSON file; session files
// are read by their head or their tail instead.
std::expected<std::string, std::string> read_session_text(const std::filesystem::path& path);

// One entry a walk of a store meets: its path under the store's place, what it is, and the
// folder it was listed in, held open. An entry that is no link is opened from that folder
// without following a link, so it lies in the store as its folder does and costs no check;
// only a link is resolved, and then the file or folder it opens is judged on itself.
struct StoreEntry {
  std::filesystem::path path;
  std::string_view name;
  platform::EntryKind kind;  // a link's as it leads, when it leads into the store
  bool link = false;
  const platform::OpenFolder* folder = nullptr;

  bool is_folder() const { return kind == platform::EntryKind::Folder; }
  bool is_file() const { return kind == platform::EntryKind::File; }
};

// The first `max_lines` lines of a session file, the way read_session_text answers, read
// within a fixed byte budget whatever the file's size: listing needs no more. The file's
// modification time comes from the same opening; a file that cannot be opened has it looked
// up by its path. None when the file opened lies outside `store`: it is not listed.
struct SessionHead {
  std::expected<std::string, std::string> text;
  std::uint64_t modified_unix_secs = 0;
};
std::optional<SessionHead> read_session_head(const StoreEntry& entry, std::size_t max_lines,
                                             const SessionStore& store);

// Last modification in whole seconds since the epoch; 0 when unreadable or before 1970.
std::uint64_t modified_unix_secs(const std::filesystem::path& path);

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Calls `each` for every entry of the store's own folder, or of `folder`, an entry of the
// store that is a folder, save links that lead out of the store; a folder that cannot be
// opened gives none, and the listing stops at an entry that cannot be read.
using EachEntry = std::function<void(const StoreEntry&)>;
void for_each_entry(const SessionStore& store, const EachEntry& each);
void for_each_entry(const SessionStore& store, const StoreEntry& folder, const EachEntry& each);

// Calls `found` for every "*.jsonl" file in the store's folder and its subfolders down to
// `max_depth` (links followed while they stay in the store; folders that cannot be listed are
// passed over).
void walk_jsonl_files(const SessionStore& store, int max_depth, const EachEntry& found);

// The text after the last dot of the file name, a leading dot not counting.
std::string file_extension(const std::filesystem::path& path);

}  // namespace zelk::external
