/*
 * Both tools turn the request's folder into a checked path with `context.resolve_path`, open it
 * without following a link and hand the open handle to a recursive walker that gathers matches in
 * one capped list. `NameSearch` compares lower-cased names and may pass through linked folders
 * after a further path check, so it remembers the folders it has seen. `GlobWalk` matches paths
 * relative to its base and enters no links, so it needs no such memory. Raw name bytes go to the
 * system calls, while decoded UTF-8 text is used for matching and answers.
 */
#include "tools/builtin_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "files/name_order.h"
#include "runtime/dir_handle.h"
#include "text/utf8.h"
#include "tools/builtin_args.h"
#include "tools/glob_pattern.h"

namespace zelk::tools {
namespace {

// Links may lead back up the tree; besides remembering visited folders, a depth bound keeps
// the open folder handles few.
constexpr int kSearchMaxDepth = 128;

// Compared with exact case, and only against folders below the base: a file named `build` can
// still match a glob, and a base that is itself called `build` is still searched.
constexpr std::array<std::string_view, 11> kGlobSkippedDirs = {
    ".git",   "dist",     "Pods",       "build",       ".build",      "vendor",
    "target", ".swiftpm", "xcuserdata", "DerivedData", "node_modules"};

bool is_dot_or_dotdot(std::string_view name) {
  return name == "." || name == "..";
}

// Adds a slash only where one is missing: `/` and `a` give `/a`, `/a` and `b` give `/a/b`.
std::string join_text(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// Opens the folder `name` inside `parent_fd` (or the path itself when parent_fd is AT_FDCWD).
// A link is never opened: one swapped in after the entry was read leads nowhere.
runtime::DirHandle open_dir_at(int parent_fd, const char* name) {
  int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  // A null handle makes the callers pass over the folder, so one that can't be read doesn't end
  // the search.
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  // `fdopendir` takes over the descriptor only when it succeeds; after a failure it must be closed
  // here or it leaks.
  if (!dir) ::close(fd);
  return runtime::DirHandle(dir);
}

// The entry's type without following a link.
unsigned char entry_type(int dir_fd, const dirent& entry) {
  // Some file systems leave the type unknown in the directory entry; only then is a stat call
  // spent.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type;
  struct stat st {};
  if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISLNK(st.st_mode)) return DT_LNK;
  // Sockets, pipes and devices land here too, since the walk only needs to tell folders and links
  // from the rest.
  return DT_REG;
}

// Searches names below a folder. A linked folder is entered only where the path check lets
// its target in, so the walk never lists names from outside the roots.
class NameSearch {
 public:
  // `needle` must already be lower case, as names are lowered before the comparison. Only a
  // reference to `resolve` is kept, so it must outlive the search.
  NameSearch(std::string needle, const ResolvePath& resolve)
      : needle_(std::move(needle)), resolve_(resolve) {}

  // `real` is the folder's path as bytes, `shown` as the answer prints it.
  void walk(DIR* dir, const std::string& real, const std::string& shown, int depth) {
    const int dfd = ::dirfd(dir);
    struct stat self {};
    // Device and inode name a folder whatever path led to it, so a link back to a parent stops
    // here instead of looping.
    if (::fstat(dfd, &self) != 0 || !visited_.emplace(self.st_dev, self.st_ino).second) return;
    while (results_.size() < kSearchResultLimit) {
      const dirent* entry = ::readdir(dir);
      if (!entry) return;
      if (is_dot_or_dotdot(entry->d_name)) continue;
      const std::string name = text::decode_utf8_lossy(entry->d_name);
      const std::string lower = files::lower_case_full(name);
      // This comes before the match, so such names are neither listed nor entered, files included.
      // The lowered name is tested, so `Target` is skipped as well.
      if (lower.starts_with('.') || lower == "node_modules" || lower == "target") continue;
      const std::string path = join_text(shown, name);
      // Only the single name is compared, so a query with a slash, such as `src/a`, matches
      // nothing. Folders can match too and are listed before their contents.
      if (lower.find(needle_) != std::string::npos) results_.push_back(path);
      if (depth >= kSearchMaxDepth || results_.size() >= kSearchResultLimit) continue;

      // Built from the raw bytes, because a lossily decoded name might no longer open the same
      // folder.
      const std::string child_real = join_text(real, entry->d_name);
      const unsigned char type = entry_type(dfd, *entry);
      if (type == DT_DIR) {
        if (auto child = open_dir_at(dfd, entry->d_name)) {
          walk(child.get(), child_real, path, depth + 1);
        }
      } else if (type == DT_LNK) {
        struct stat st {};
        if (::fstatat(dfd, entry->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
        // `open_dir_at` refuses links, so the resolved target is opened in place of the link. The
        // walk goes on with the link's own path, and results below it are shown under that path.
        auto target = resolve_(child_real, false);
        if (!target) continue;  // it leads out of the roots
        if (auto child = open_dir_at(AT_FDCWD, target->c_str())) {
          walk(child.get(), child_real, path, depth + 1);
        }
      }
    }
  }

  std::vector<std::string>& results() { return results_; }

 private:
  std::string needle_;
  const ResolvePath& resolve_;
  std::vector<std::string> results_;
  std::set<std::pair<dev_t, ino_t>> visited_;
};

// A hit whose stat failed keeps the time 0 and so sorts behind files modified after 1970.
struct GlobMatch {
  std::string path;
  std::int64_t modified = 0;  // nanoseconds since the epoch
};

class GlobWalk {
 public:
  GlobWalk(const GlobPattern& pattern, std::string base)
      : pattern_(pattern), base_(std::move(base)) {}

  void walk(DIR* dir, const std::string& relative, int depth) {
    // The base is depth 0, so folders down to depth 14 are read and a matched path has at most 15
    // parts.
    if (depth > kGlobMaxDepth) return;
    const int dfd = ::dirfd(dir);
    while (matches_.size() < kGlobCollectLimit) {
      const dirent* entry = ::readdir(dir);
      if (!entry) return;
      std::string_view raw = entry->d_name;
      if (is_dot_or_dotdot(raw)) continue;
      bool is_dir = entry->d_type == DT_DIR;
      struct stat st {};
      bool have_stat = false;
      if (entry->d_type == DT_UNKNOWN) {
        have_stat = ::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        is_dir = have_stat && S_ISDIR(st.st_mode);
      }
      const std::string name = text::decode_utf8_lossy(raw);
      const std::string path = relative.empty() ? name : relative + "/" + name;
      if (is_dir) {
        // Hidden folders are skipped but hidden files are not: `.env` is tested against the
        // pattern, `.git` is never entered.
        if (name.starts_with('.') || std::find(kGlobSkippedDirs.begin(), kGlobSkippedDirs.end(),
                                               name) != kGlobSkippedDirs.end()) {
          continue;
        }
        // Folders are descended into but never reported. A link doesn't count as a folder here, so
        // its own path is tested like a file's.
        if (auto child = open_dir_at(dfd, entry->d_name)) walk(child.get(), path, depth + 1);
        continue;
      }
      if (!pattern_.matches(path)) continue;
      if (!have_stat) have_stat = ::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      // Widened to 64 bits before multiplying: 1 s and 500 ns give 1000000500.
      const std::int64_t modified =
          have_stat ? std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : 0;
      matches_.push_back({join_text(base_, path), modified});
    }
  }

  std::vector<GlobMatch>& matches() { return matches_; }

 private:
  const GlobPattern& pattern_;
  std::string base_;
  std::vector<GlobMatch> matches_;
};

}  // namespace

// A `path` that is blank or not a string leaves the default folder in place. If the resolved root
// can't be opened, the result list stays empty and the no-match text is returned.
ToolOutcome search_files_tool(const nlohmann::json& args, const BuiltinContext& context) {
  auto query = tool_arg_text(args, {"query", "pattern"});
  if (!query) return std::unexpected("missing query");
  // Text recovery names the folder `path`; the schema offers none, so the root is the default.
  std::string folder = default_tool_folder(context);
  if (args.is_object()) {
    auto given = args.find("path");
    if (given != args.end() && given->is_string()) {
      auto trimmed = text::trim_whitespace(given->get_ref<const std::string&>());
      if (!trimmed.empty()) folder = join_tool_path(context.workspace_root, std::string(trimmed));
    }
  }
  auto root = context.resolve_path(folder, false);
  if (!root) return root;

  NameSearch search(files::lower_case_full(*query), context.resolve_path);
  if (auto dir = open_dir_at(AT_FDCWD, root->c_str())) {
    search.walk(dir.get(), *root, text::decode_utf8_lossy(*root), 0);
  }
  const auto& results = search.results();
  if (results.empty()) return "no matches for `" + *query + "` under " + *root;
  std::string out;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i) out += '\n';
    out += results[i];
  }
  return out;
}

ToolOutcome glob_tool(const nlohmann::json& args, const BuiltinContext& context) {
  auto raw_pattern = tool_arg_text(args, {"pattern", "glob"});
  const std::string pattern(raw_pattern ? text::trim_whitespace(*raw_pattern) : "");
  if (pattern.empty()) return std::unexpected("missing pattern");
  auto raw_base = tool_arg_text(args, {"path", "directory"});
  const std::string base_arg(raw_base ? text::trim_whitespace(*raw_base) : "");
  auto base =
      context.resolve_path(base_arg.empty() ? default_tool_folder(context)
                                            : join_tool_path(context.workspace_root, base_arg),
                           false);
  if (!base) return base;

  const GlobPattern compiled(pattern);
  const std::string shown_base = text::decode_utf8_lossy(*base);
  GlobWalk walk(compiled, shown_base);
  if (auto dir = open_dir_at(AT_FDCWD, base->c_str())) walk.walk(dir.get(), "", 0);

  auto& matches = walk.matches();
  // Stable, so files with equal times keep the order in which the walk found them.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const GlobMatch& a, const GlobMatch& b) { return a.modified > b.modified; });
  // Must be taken before the resize: 100 matches are not truncated, 101 are.
  const bool truncated = matches.size() > kGlobReturnLimit;
  if (truncated) matches.resize(kGlobReturnLimit);

  nlohmann::json files = nlohmann::json::array();
  for (auto& match : matches) files.push_back(std::move(match.path));
  // `count` is read before `files` is moved from, since braced lists are evaluated left to right;
  // it counts the returned files, not those dropped.
  nlohmann::json result = {
      {"count", files.size()}, {"files", std::move(files)}, {"ok", true},
      {"path", shown_base},    {"pattern", pattern},        {"truncated", truncated}};
  if (truncated) {
    result["message"] =
        "Showing the 100 most recently modified matches. Narrow the pattern or path.";
  }
  // The `replace` handler writes a substitute for invalid UTF-8, where the default would throw,
  // for instance over bytes in the echoed pattern.
  return result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zelk::tools
