/*
 * Looks up, lists and reads configuration files by normalised path, from the disk or from
 * in-memory overlays. Lookups normalise their path first and then compare it with overlay keys as
 * exact text, so those keys must be in the same form. The file overlay is an ordered map, so a
 * folder's contents are the run of keys that start with its path and a slash. Failures on the disk
 * come back as false, empty or none.
 */
#include "alignment/client_config.h"

#include <filesystem>
#include <set>

#include "platform/regular_file.h"
#include "text/utf8.h"

namespace zelk::alignment {
namespace {

namespace fs = std::filesystem;

// Other tools' configuration files are small; a file past this is no configuration.
constexpr std::size_t kMaxConfigBytes = 64 * 1024 * 1024;

// lower_bound lands on the first key not below the prefix, so one look decides. The added slash
// keeps "a/bc" from counting as inside "a/b".
bool overlay_has_below(const std::map<std::string, std::string>& files, const std::string& dir) {
  const std::string prefix = dir + "/";
  auto it = files.lower_bound(prefix);
  return it != files.end() && it->first.starts_with(prefix);
}

}  // namespace

std::string normalize_migration_path(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string join_config_path(std::string_view root, std::initializer_list<std::string_view> parts) {
  std::string out(root);
  for (auto part : parts) {
    // An empty root gets no separator, so "" and "a" give "a", not "/a". A root of "C:\x\" joined
    // with "a" gives "C:/x/a", with no doubled slash.
    if (!out.empty() && !out.ends_with('/') && !out.ends_with('\\')) out += '/';
    out += part;
  }
  return normalize_migration_path(out);
}

std::string migration_file_name(std::string_view path) {
  const std::string normalized = normalize_migration_path(path);
  const auto slash = normalized.rfind('/');
  return slash == std::string::npos ? normalized : normalized.substr(slash + 1);
}

bool config_path_is_file(const ClientConfigRoots& roots, std::string_view path) {
  const std::string p = normalize_migration_path(path);
  if (roots.file_overlay) return roots.file_overlay->contains(p);
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool config_path_is_dir(const ClientConfigRoots& roots, std::string_view path) {
  const std::string p = normalize_migration_path(path);
  if (roots.dir_overlay) {
    // A folder counts when it is listed itself or when an overlay file lies anywhere below it.
    return roots.dir_overlay->contains(p) ||
           (roots.file_overlay && overlay_has_below(*roots.file_overlay, p));
  }
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::vector<std::string> list_config_dir(const ClientConfigRoots& roots, std::string_view path) {
  const std::string p = normalize_migration_path(path);
  std::vector<std::string> out;
  if (roots.file_overlay) {
    const std::string prefix = p + "/";
    // The set gives a subfolder's name once however many files it holds: "a/x/1" and "a/x/2",
    // listed under "a", give just "x".
    std::set<std::string> names;
    for (auto it = roots.file_overlay->lower_bound(prefix);
         it != roots.file_overlay->end() && it->first.starts_with(prefix); ++it) {
      std::string_view rest = std::string_view(it->first).substr(prefix.size());
      rest = rest.substr(0, rest.find('/'));
      if (!rest.empty()) names.emplace(rest);
    }
    return {names.begin(), names.end()};
  }
  std::error_code ec;
  fs::directory_iterator it(p, ec);
  if (ec) return out;
  // An error while stepping ends the listing without a throw, and the names gathered so far are
  // kept.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (text::is_valid_utf8(name)) out.push_back(std::move(name));
  }
  return out;
}

std::optional<std::string> read_config_file(const ClientConfigRoots& roots, std::string_view path) {
  const std::string p = normalize_migration_path(path);
  if (roots.file_overlay) {
    auto it = roots.file_overlay->find(p);
    if (it == roots.file_overlay->end()) return std::nullopt;
    return it->second;
  }
  auto text = platform::read_carried_file(p, kMaxConfigBytes);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

}  // namespace zelk::alignment
