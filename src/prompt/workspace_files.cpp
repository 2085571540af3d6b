/*
 * Looks through a workspace folder in two ways, a walk that collects regular files and a sorted
 * sample of labels, both limited by depth and by count. Each public entry works out the canonical
 * root once and hands it down the recursion as the fence that linked folders are checked against.
 * Errors from the file system are not reported: what cannot be read is left out or treated as
 * neither file nor folder.
 */
#include "prompt/workspace_files.h"

#include <algorithm>
#include <system_error>

#include "services/path_policy.h"
#include "text/utf8.h"

namespace zelk::prompt {
namespace fs = std::filesystem;

namespace {

// The entries of `folder` that can be read; an unreadable folder has none.
std::vector<fs::directory_entry> list_folder(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return entries;
  // A range-based loop would throw when a step fails; increment with an error code ends the loop
  // instead and keeps the entries read so far.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  return entries;
}

// File type after following links; an entry that cannot be asked about is neither, and so
// is a link to a folder outside `fence` (the canonical root), which the walks never enter.
fs::file_type followed_type(const fs::directory_entry& entry, const fs::path& fence) {
  std::error_code ec;
  const auto type = fs::status(entry.path(), ec).type();
  // Only folders are entered, so only a link that leads to one needs the costlier look at its
  // target.
  if (type != fs::file_type::directory || !fs::is_symlink(entry.symlink_status(ec))) return type;
  auto target = services::canonicalize_path(entry.path());
  // An empty fence means the root could not be resolved, and then no linked folder is entered.
  if (!target || fence.empty() || !services::is_under_root(*target, fence)) {
    return fs::file_type::none;
  }
  return type;
}

fs::path fence_of(const fs::path& root) {
  return services::canonicalize_path(root).value_or(fs::path());
}

void walk_files(const fs::path& fence, const fs::path& folder, std::size_t depth,
                std::vector<fs::path>& files, std::size_t limit) {
  // Files come in listing order and only the first `limit` are kept, so the walk may stop
  // as soon as it has them.
  if (depth == 0 || files.size() >= limit) return;
  for (const auto& entry : list_folder(folder)) {
    // Checked again for each entry because a subfolder's walk may have filled the list.
    if (files.size() >= limit) return;
    if (is_skipped_name(entry.path().filename().native())) continue;
    const auto type = followed_type(entry, fence);
    if (type == fs::file_type::directory) {
      // A link back to a parent inside the root passes the fence, so the falling depth is what
      // ends such a loop.
      walk_files(fence, entry.path(), depth - 1, files, limit);
    } else if (type == fs::file_type::regular) {
      files.push_back(entry.path());
    }
  }
}

void sample_tree(const fs::path& fence, const fs::path& root, const fs::path& folder,
                 std::size_t depth, std::vector<std::string>& entries) {
  if (depth == 0 || entries.size() >= kTreeSampleLimit) return;
  auto listed = list_folder(folder);
  // Directory order is unspecified, so without sorting the limit could keep different entries from
  // one system to another. Names compare by their bytes, which puts "B" before "a".
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const auto& entry : listed) {
    if (entries.size() >= kTreeSampleLimit) return;
    if (is_skipped_name(entry.path().filename().native())) continue;
    auto label = relative_label(root, entry.path());
    if (followed_type(entry, fence) == fs::file_type::directory) {
      // The folder is listed before its contents, and at the last level without them.
      entries.push_back(label + "/");
      sample_tree(fence, root, entry.path(), depth - 1, entries);
    } else {
      // Whatever is not an enterable folder lands here, so a link to a folder outside the root
      // appears without a slash.
      entries.push_back(std::move(label));
    }
  }
}

}  // namespace

bool is_skipped_name(std::string_view name) {
  return name.starts_with('.') || name == "dist" || name == "build" || name == "target" ||
         name == "node_modules";
}

void walk_workspace_files(const fs::path& folder, std::size_t depth, std::vector<fs::path>& files,
                          std::size_t limit) {
  walk_files(fence_of(folder), folder, depth, files, limit);
}

std::string relative_label(const fs::path& root, const fs::path& path) {
  const auto& r = root.native();
  const auto& p = path.native();
  std::string_view label = p;
  // Compares text only and does not touch the disk. With root "/w", "/w/src/a" becomes "src/a",
  // but "/work/a" stays whole because the rest, "ork/a", does not start at a slash.
  if (p.size() > r.size() && p.starts_with(r)) {
    std::string_view rest = std::string_view(p).substr(r.size());
    if (r.ends_with('/')) {
      label = rest;
    } else if (rest.starts_with('/')) {
      label = rest.substr(1);
    }
  }
  return text::decode_utf8_lossy(label);
}

void sample_workspace_tree(const fs::path& root, const fs::path& folder, std::size_t depth,
                           std::vector<std::string>& entries) {
  sample_tree(fence_of(root), root, folder, depth, entries);
}

}  // namespace zelk::prompt
