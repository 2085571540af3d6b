/*
 * Judges paths by resolving them to canonical form and comparing them name by name with the
 * workspace roots. A check in PathPolicy first brings the root set up to date through roots(),
 * then hands a copy of it to check_path_allowed, which resolves the path and looks for a root that
 * holds it. Roots that fail to resolve are kept apart as missing, so they shape the refusal and
 * allow nothing. Two mutexes guard the policy: inputs_mutex_ for the folder list and the rebuild,
 * roots_mutex_ for the finished set and the hook, taken in that order.
 */
#include "services/path_policy.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "text/utf8.h"

namespace zelk::services {
namespace fs = std::filesystem;

namespace {

// The kernel gives up on link chains at 40 as well.
constexpr int kMaxLinkHops = 40;

// Follows links, so a dangling link counts as unreadable although the link itself exists; is_link
// tells the two apart.
bool metadata_readable(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_link(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The names of a path in order, without the empty names of repeated or trailing
// separators and without "." (except a leading one, which stands for the working folder).
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const auto& part : path) {
    if (part.empty()) continue;
    if (part == "." && !out.empty()) continue;
    out.push_back(part);
  }
  return out;
}

// Joins the half-open range from..to; an empty range gives an empty path.
fs::path join(const std::vector<fs::path>& parts, std::size_t from, std::size_t to) {
  fs::path out;
  for (std::size_t i = from; i < to; ++i) out /= parts[i];
  return out;
}

std::string cannot_resolve(const fs::path& input) {
  return "cannot resolve path: " + path_display(input);
}

// The input is carried along only for the error text, so a refusal after several links still names
// the path the caller gave.
std::expected<fs::path, std::string> resolve(const fs::path& path, const fs::path& input,
                                             int hops) {
  if (metadata_readable(path)) return canonicalize_path(path);

  auto parts = components(path);
  // Walks back from the end to the longest readable prefix. For /work/app/new/x.txt with only
  // /work/app present, the parts are "/", work, app, new and x.txt; the count drops from 5 to 3,
  // and new is the first missing part.
  std::size_t existing = parts.size();
  for (;;) {
    // No prefix was readable. This also refuses an empty path and a bare relative name that does
    // not exist, while "./new.txt" resolves through its leading ".".
    if (existing == 0) return std::unexpected(cannot_resolve(input));
    const fs::path& name = parts[existing - 1];
    // A missing part must be a plain name: ".." over a folder that does not exist has no
    // meaning the kernel would agree with, and dropping it lexically could climb out of a
    // root ("root/missing/../../../etc/x").
    if (name == ".." || name == "." || name == name.root_path()) {
      return std::unexpected(cannot_resolve(input));
    }
    --existing;
    if (existing > 0 && metadata_readable(join(parts, 0, existing))) break;
  }

  const fs::path ancestor = join(parts, 0, existing);
  const fs::path first_missing = ancestor / parts[existing];
  if (is_link(first_missing)) {
    // A dangling link: a write through it creates its target, so the target is what must
    // be judged.
    if (hops >= kMaxLinkHops) return std::unexpected(cannot_resolve(input));
    std::error_code ec;
    fs::path target = fs::read_symlink(first_missing, ec);
    if (ec) return std::unexpected(cannot_resolve(input));
    auto base = canonicalize_path(ancestor);
    if (!base) return std::unexpected(base.error());
    // A relative target counts from the folder that holds the link. If /work/app/out points at the
    // missing /tmp/new, then /work/app/out/a becomes /tmp/new/a and is judged there, outside
    // /work/app.
    fs::path next = target.is_absolute() ? target : *base / target;
    next /= join(parts, existing + 1, parts.size());
    return resolve(next, input, hops + 1);
  }

  auto base = canonicalize_path(ancestor);
  if (!base) return std::unexpected(base.error());
  return *base / join(parts, existing, parts.size());
}

// The flag is set but not cleared here, so one flag can gather the result of two calls.
std::vector<fs::path> names_for_compare(const fs::path& path, bool& has_parent_ref) {
  std::vector<fs::path> out;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    if (part == "..") has_parent_ref = true;
    out.push_back(part);
  }
  return out;
}

// Two workspaces whose folders resolve to the same place share one root.
void insert_unique(std::vector<fs::path>& set, fs::path path) {
  if (std::find(set.begin(), set.end(), path) == set.end()) set.push_back(std::move(path));
}

}  // namespace

std::string path_display(const fs::path& path) {
  return text::decode_utf8_lossy(path.native());
}

std::expected<fs::path, std::string> canonicalize_path(const fs::path& path) {
  // The error_code overload reports a missing path as a value instead of throwing.
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::unexpected("canonicalize " + path_display(path) + ": " + ec.message());
  return canonical;
}

std::expected<fs::path, std::string> resolve_policy_path(const fs::path& path) {
  return resolve(path, path, 0);
}

bool is_under_root(const fs::path& path, const fs::path& root) {
  bool parent_ref = false;
  auto path_names = names_for_compare(path, parent_ref);
  auto root_names = names_for_compare(root, parent_ref);
  // ".." cannot be judged without the file system; canonical paths never hold it.
  if (parent_ref || root_names.empty() || root_names.size() > path_names.size()) return false;
  // A root longer than the path was refused above, so the comparison cannot run past the end of
  // the path's names.
  return std::equal(root_names.begin(), root_names.end(), path_names.begin());
}

bool RootSet::holds_a_root(const fs::path& path) const {
  for (const auto& root : resolved) {
    // The arguments are swapped against a normal check: the root must lie under the path.
    if (is_under_root(root, path)) return true;
  }
  for (const auto& root : missing) {
    // An empty place means that the root's position is unknown, so it can match nothing.
    if (!root.place.empty() && is_under_root(root.place, path)) return true;
  }
  return false;
}

std::string path_denied_text(const RootSet& roots, const fs::path& resolved) {
  for (const auto& root : roots.missing) {
    if (!root.place.empty() && is_under_root(resolved, root.place)) {
      return "path denied (workspace folder missing: " + text::decode_utf8_lossy(root.given) +
             "): " + path_display(resolved);
    }
  }
  return std::string(kPathDeniedPrefix) + path_display(resolved);
}

std::expected<fs::path, std::string> check_path_allowed(const RootSet& roots, const fs::path& path,
                                                        PathCheckMode mode) {
  auto resolved = resolve_policy_path(path);
  if (!resolved) return resolved;
  // One missing root is enough to make the set non-empty, so the path then goes on to the root
  // check even in this mode.
  if (roots.empty() && mode == PathCheckMode::AllowWithoutRoots) return resolved;
  for (const auto& root : roots.resolved) {
    if (is_under_root(*resolved, root)) return resolved;
  }
  return std::unexpected(path_denied_text(roots, *resolved));
}

void PathPolicy::follow_workspaces(WorkspaceFolders source) {
  std::lock_guard inputs(inputs_mutex_);
  source_ = std::move(source);
  // The result is ignored because a new source needs a rebuild even when its list equals the old
  // one.
  take_workspaces_locked();
  rebuild_locked();
}

void PathPolicy::stop_following_workspaces() {
  std::lock_guard inputs(inputs_mutex_);
  source_ = nullptr;
}

void PathPolicy::set_workspace_roots(std::vector<std::string> project_paths) {
  std::lock_guard inputs(inputs_mutex_);
  // With a source still set, the next check would replace the fixed list.
  source_ = nullptr;
  workspace_paths_ = std::move(project_paths);
  rebuild_locked();
}

void PathPolicy::refresh() {
  std::lock_guard inputs(inputs_mutex_);
  take_workspaces_locked();
  // Rebuilds even when the list is unchanged, since the folders on disk may have changed.
  rebuild_locked();
}

std::expected<fs::path, std::string> PathPolicy::resolve_allowed_path(std::string_view path,
                                                                      PathCheckMode mode) const {
  return check_path_allowed(roots(), fs::path(std::string(path)), mode);
}

std::expected<CheckedRoot, std::string> PathPolicy::check_root(std::string_view path,
                                                               PathCheckMode mode) const {
  auto resolved = resolve_allowed_path(path, mode);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  CheckedRoot checked(std::move(*resolved));
  std::function<void(const CheckedRoot&)> hook;
  {
    std::lock_guard lock(roots_mutex_);
    // Copied under the lock and called outside it, so the hook may itself use the policy.
    hook = root_checked_hook_;
  }
  if (hook) hook(checked);
  return checked;
}

void PathPolicy::set_root_checked_hook(std::function<void(const CheckedRoot&)> hook) {
  std::lock_guard lock(roots_mutex_);
  root_checked_hook_ = std::move(hook);
}

RootSet PathPolicy::roots() const {
  {
    std::lock_guard inputs(inputs_mutex_);
    bool stale = take_workspaces_locked();
    // An unchanged list still needs a rebuild while a root is missing. The inner lock ends before
    // rebuild_locked, which takes roots_mutex_ itself; holding it across that call would deadlock.
    if (!stale) {
      std::lock_guard lock(roots_mutex_);
      stale = !roots_.missing.empty();
    }
    if (stale) rebuild_locked();
  }
  std::lock_guard lock(roots_mutex_);
  return roots_;
}

std::vector<fs::path> PathPolicy::allowed_roots() const {
  return roots().resolved;
}

bool PathPolicy::take_workspaces_locked() const {
  if (!source_) return false;
  std::vector<std::string> now = source_();
  if (now == workspace_paths_) return false;
  workspace_paths_ = std::move(now);
  return true;
}

// The caller holds inputs_mutex_. The set is built in a local, so file-system calls run without
// roots_mutex_ and readers of roots_ see either the old set or the new one.
void PathPolicy::rebuild_locked() const {
  RootSet roots;
  for (const auto& project : workspace_paths_) {
    if (text::trim_whitespace(project).empty()) continue;
    if (auto canonical = canonicalize_path(project)) {
      insert_unique(roots.resolved, std::move(*canonical));
    } else {
      auto place = resolve_policy_path(project);
      // Kept even when its place cannot be worked out, so that the set does not become empty and
      // count as having no roots.
      roots.missing.push_back({project, place ? std::move(*place) : fs::path()});
    }
  }
  std::lock_guard lock(roots_mutex_);
  roots_ = std::move(roots);
}

}  // namespace zelk::services
