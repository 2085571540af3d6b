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

std::optional<SessionHead> read_session_head(const fs::path& path, std::size_t max_lines,
                                             const SessionStore& store) {
  auto file = platform::OpenRegularFile::open(path);
  if (!file) {
    return SessionHead{std::unexpected(session_read_error(file.error(), path)),
                       modified_unix_secs(path)};
  }
  if (!store.holds(*file)) return std::nullopt;
  SessionHead out{std::string(), file->modified_unix_secs()};
  auto head = platform::read_head_lines(*file, max_lines, kHeadBytes);
  if (!head) {
    out.text = std::unexpected(session_read_error(head.error(), path));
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

void for_each_entry(const SessionStore& store, const fs::path& folder,
                    const std::function<void(const fs::directory_entry&)>& each) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Entries reached without a link lie in the store as their folder does: only links are
    // resolved.
    std::error_code kind_error;
    const bool link = it->is_symlink(kind_error);
    if (kind_error || (link && !store.holds(it->path()))) continue;
    each(*it);
  }
}

namespace {

void walk_folder(const SessionStore& store, const fs::path& folder, int depth, int max_depth,
                 const std::function<void(const fs::path&)>& found) {
  if (depth > max_depth) return;
  for_each_entry(store, folder, [&](const fs::directory_entry& entry) {
    std::error_code kind_error;
    if (entry.is_directory(kind_error)) {
      walk_folder(store, entry.path(), depth + 1, max_depth, found);
    } else if (file_extension(entry.path()) == "jsonl") {
      found(entry.path());
    }
  });
}

}  // namespace

void walk_jsonl_files(const SessionStore& store, int max_depth,
                      const std::function<void(const fs::path&)>& found) {
  walk_folder(store, store.path, 0, max_depth, found);
}

}  // namespace zelk::external
