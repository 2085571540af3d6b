#include "external/session_files.h"

#include <chrono>

#include "platform/file_lines.h"
#include "platform/regular_file.h"
#include "services/path_policy.h"
#include "text/utf8.h"

namespace zelk::external {

namespace fs = std::filesystem;

// A store kept in one JSON file is read whole; this only stops a runaway file from taking
// the host down.
constexpr std::size_t kMaxStoreFileBytes = 64u * 1024 * 1024;
// Listing looks at a session's first lines only; a line that does not end within this budget
// is left out (the first line of a session carries its instructions, often tens of KiB).
constexpr std::size_t kHeadBytes = 1024 * 1024;

bool SessionStore::holds(const fs::path& entry) const {
  std::error_code ec;
  const auto where = fs::weakly_canonical(entry, ec);
  return !ec && services::is_under_root(where, resolved);
}

bool SessionStore::holds(const platform::OpenRegularFile& file) const {
  const auto where = file.resolved_path();
  return where && services::is_under_root(*where, resolved);
}

bool SessionStore::holds(const platform::OpenFolder& folder) const {
  const auto where = folder.resolved_path();
  return where && services::is_under_root(*where, resolved);
}

std::optional<SessionStore> resolve_session_store(const fs::path& path) {
  std::error_code ec;
  auto resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return SessionStore{path, std::move(resolved)};
}

std::string session_read_error(const platform::FileReadError& error, const fs::path& path) {
  if (error.not_regular) return "not a regular file: " + path_text(path);
  return error.message;
}

std::expected<std::string, std::string> read_session_text(const fs::path& path) {
  auto head = platform::read_regular_file_head(path, kMaxStoreFileBytes);
  if (!head) return std::unexpected(session_read_error(head.error(), path));
  if (!head->complete) return std::unexpected("file too large: " + path_text(path));
  if (!text::is_valid_utf8(head->bytes)) {
    return std::unexpected("stream did not contain valid UTF-8");
  }
  return std::move(head->bytes);
}

namespace {

// The entry's file, opened from its folder, or through its link and then judged on itself.
// None when a link led it out of the store.
std::optional<std::expected<platform::OpenRegularFile, platform::FileReadError>> open_entry_file(
    const StoreEntry& entry, const SessionStore& store) {
  if (!entry.link) {
    auto file = entry.folder->open_file(entry.name);
    if (file) return file;
  }
  // A link, or a name that failed to open as listed (swapped for a link since, say).
  auto file = platform::OpenRegularFile::open(entry.path);
  if (file && !store.holds(*file)) return std::nullopt;
  return file;
}

}  // namespace

std::optional<SessionHead> read_session_head(const StoreEntry& entry, std::size_t max_lines,
                                             const SessionStore& store) {
  auto file = open_entry_file(entry, store);
  if (!file) return std::nullopt;
  if (!*file) {
    return SessionHead{std::unexpected(session_read_error(file->error(), entry.path)),
                       modified_unix_secs(entry.path)};
  }
  SessionHead out{std::string(), (*file)->modified_unix_secs()};
  auto head = platform::read_head_lines(**file, max_lines, kHeadBytes);
  if (!head) {
    out.text = std::unexpected(session_read_error(head.error(), entry.path));
  } else if (!text::is_valid_utf8(*head)) {
    out.text = std::unexpected("stream did not contain valid UTF-8");
  } else {
    out.text = std::move(*head);
  }
  return out;
}

std::uint64_t modified_unix_secs(const fs::path& path) {
  std::error_code ec;
  const auto when = fs::last_write_time(path, ec);
  if (ec) return 0;
  const auto sys = std::chrono::file_clock::to_sys(when);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch());
  return secs.count() > 0 ? static_cast<std::uint64_t>(secs.count()) : 0;
}

std::string path_text(const fs::path& path) {
  return text::decode_utf8_lossy(path.native());
}

std::string file_extension(const fs::path& path) {
  const auto name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

namespace {

void list_folder(const SessionStore& store, const platform::OpenFolder& folder,
                 const fs::path& folder_path, const EachEntry& each) {
  folder.for_each_entry([&](std::string_view name, platform::EntryKind kind) {
    StoreEntry entry{folder_path / name, name, kind, false, &folder};
    if (kind == platform::EntryKind::Link) {
      // Only a link is resolved: whether it stays in the store, and what it leads to.
      if (!store.holds(entry.path)) return;
      entry.link = true;
      std::error_code ec;
      const auto status = fs::status(entry.path, ec);
      entry.kind = fs::is_directory(status)      ? platform::EntryKind::Folder
                   : fs::is_regular_file(status) ? platform::EntryKind::File
                                                 : platform::EntryKind::Other;
    }
    each(entry);
  });
}

// The entry's folder, opened from its parent, or through its link and then judged on itself.
std::optional<platform::OpenFolder> open_entry_folder(const StoreEntry& entry,
                                                      const SessionStore& store) {
  if (!entry.link) {
    if (auto folder = entry.folder->open_folder(entry.name)) return std::move(*folder);
  }
  // A link, or a name that failed to open as listed (swapped for a link since, say).
  auto folder = platform::OpenFolder::open(entry.path);
  if (!folder || !store.holds(*folder)) return std::nullopt;
  return std::move(*folder);
}

void walk_folder(const SessionStore& store, const StoreEntry& folder, int depth, int max_depth,
                 const EachEntry& found) {
  if (depth > max_depth) return;
  for_each_entry(store, folder, [&](const StoreEntry& entry) {
    if (entry.is_folder()) {
      walk_folder(store, entry, depth + 1, max_depth, found);
    } else if (file_extension(entry.path) == "jsonl") {
      found(entry);
    }
  });
}

}  // namespace

void for_each_entry(const SessionStore& store, const EachEntry& each) {
  // The store's place is resolved once; everything below it is reached from its folder.
  auto root = platform::OpenFolder::open(store.resolved);
  if (root) list_folder(store, *root, store.path, each);
}

void for_each_entry(const SessionStore& store, const StoreEntry& folder, const EachEntry& each) {
  if (auto opened = open_entry_folder(folder, store))
    list_folder(store, *opened, folder.path, each);
}

void walk_jsonl_files(const SessionStore& store, int max_depth, const EachEntry& found) {
  if (max_depth < 0) return;
  for_each_entry(store, [&](const StoreEntry& entry) {
    if (entry.is_folder()) {
      walk_folder(store, entry, 1, max_depth, found);
    } else if (file_extension(entry.path) == "jsonl") {
      found(entry);
    }
  });
}

}  // namespace zelk::external
