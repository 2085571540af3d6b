/*
 * Reads folders from disk into FileTreeNode lists and writes such lists out as JSON text.
 * read_dir_tree checks the path, then list_flat reads one folder or list_recursive starts a
 * TreeWalk that calls itself through enter for each folder below. One TreeWalk object serves a
 * whole recursive listing, so its count and its stop flag hold across all levels. Metadata is read
 * relative to the open folder's descriptor, using the name's raw bytes, while nodes carry the
 * lossily decoded text. Each list of siblings is sorted once it is complete.
 */
#include "files/dir_listing.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>

#include "files/name_order.h"
#include "json/compact_writer.h"
#include "protocol/rendered_answer.h"
#include "runtime/dir_handle.h"
#include "runtime/files.h"
#include "text/rfc3339.h"
#include "text/utf8.h"

namespace zelk::files {
namespace {

// Entries must be in lower case: is_ignored_dir_name lowers only the name it is given.
constexpr std::array<std::string_view, 14> kIgnoredDirs = {
    ".git", "node_modules", "target",   ".next", ".turbo", "__pycache__", ".venv",
    "venv", ".cache",       "coverage", ".idea", ".vs",    "dist",        "build"};

bool is_hidden(std::string_view name) {
  return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out += folder;
  // Adds a slash only where one is missing: "/" and "etc" give "/etc", "/w" and "a" give "/w/a".
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// Whether a link is seen as a link depends on the caller's `st`: from lstat or a no-follow fstatat
// it is, from stat the node describes the target. `children` and `truncated` keep their defaults.
FileTreeNode node_from(std::string name, std::string path, const struct stat& st) {
  FileTreeNode node;
  node.name = std::move(name);
  node.path = std::move(path);
  node.is_dir = S_ISDIR(st.st_mode);
  node.is_symlink = S_ISLNK(st.st_mode);
  node.size = static_cast<std::uint64_t>(st.st_size);
  node.modified = text::TimePoint(std::chrono::seconds(st.st_mtim.tv_sec) +
                                  std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  return node;
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A folder's entry as readdir gave it, before its metadata is read: a folder's entries are
// read first, so the nodes' vector is sized once instead of moving its nodes as it grows.
struct FolderEntry {
  // Kept undecoded because fstatat and openat need the exact bytes; a name that is not valid UTF-8
  // would no longer match its file after lossy decoding.
  std::string name;  // the name's bytes
  unsigned char type = DT_UNKNOWN;
};

enum class Take { Keep, Skip, Stop };

// Reads the folder's entries but "." and "..", each as `take` decides, until it says stop
// or the folder ends. False, with errno, when a read failed.
template <typename Decide>
bool read_entries(DIR* dir, std::vector<FolderEntry>& entries, Decide take) {
  for (;;) {
    // readdir returns null both at the end of the folder and on failure, and leaves errno alone at
    // the end. Clearing it before each call is what tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) return errno == 0;
    if (is_dot_or_dotdot(entry->d_name)) continue;
    switch (take(entry->d_name)) {
      case Take::Stop:
        return true;
      case Take::Skip:
        continue;
      case Take::Keep:
        entries.push_back({entry->d_name, entry->d_type});
    }
  }
}

std::expected<std::vector<FileTreeNode>, std::string> list_flat(const std::string& path,
                                                                const ReadDirOptions& options) {
  runtime::DirHandle dir(::opendir(path.c_str()));
  if (!dir) {
    return std::unexpected("failed to read directory '" + path +
                           "': " + runtime::os_error_text(errno));
  }
  const std::string shown_path = text::decode_utf8_lossy(path);
  std::vector<FolderEntry> entries;
  bool capped = false;
  const bool read = read_entries(dir.get(), entries, [&](const char* name) {
    // Reached only when there is one more entry to read, so a folder holding exactly max_entries
    // entries is not marked as cut short.
    if (entries.size() >= options.max_entries) {
      capped = true;
      return Take::Stop;
    }
    return !options.show_hidden && is_hidden(name) ? Take::Skip : Take::Keep;
  });
  if (!read) {
    return std::unexpected("failed to read entry in '" + path +
                           "': " + runtime::os_error_text(errno));
  }
  std::vector<FileTreeNode> nodes;
  nodes.reserve(entries.size());
  for (const FolderEntry& entry : entries) {
    std::string name = text::decode_utf8_lossy(entry.name);
    struct stat st {};
    const bool have_stat =
        ::fstatat(::dirfd(dir.get()), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!have_stat) {
      // Gone since it was listed, or unreadable: what the folder entry itself says.
      st = {};
      st.st_mode = entry.type == DT_DIR ? S_IFDIR : entry.type == DT_LNK ? S_IFLNK : S_IFREG;
    }
    std::string node_path = join(shown_path, name);
    nodes.push_back(node_from(std::move(name), std::move(node_path), st));
    // The zeroed `st` would otherwise show as 1970-01-01; without a value the answer carries an
    // empty text.
    if (!have_stat) nodes.back().modified.reset();
  }
  sort_nodes(nodes);
  // Set after sorting, so the mark sits on the last node of the list as shown. With a cap of 0
  // there is no node to carry it.
  if (capped && !nodes.empty()) nodes.back().truncated = true;
  return nodes;
}

// The depth-first walk of a recursive listing: pre-order, links not followed, folders that
// cannot be opened skipped silently.
class TreeWalk {
 public:
  // Both references are kept, so the options and the root must outlive the walk and the root must
  // not move during it.
  TreeWalk(const ReadDirOptions& options, FileTreeNode& root) : options_(options), root_(root) {}

  // Walks the folder open at `fd` (taken over). Nodes go to `into`; none goes anywhere
  // when `into` is null (below a hidden folder, whose entries still count).
  std::expected<void, std::string> walk(int fd, const std::string& shown_path,
                                        std::vector<FileTreeNode>* into) {
    // On success the stream owns `fd`, and closing the stream closes it. On failure `fd` is still
    // ours, hence the close below.
    runtime::DirHandle dir(::fdopendir(fd));
    if (!dir) {
      ::close(fd);
      return {};
    }
    // A read that fails ends the folder's listing with what was read before it.
    std::vector<FolderEntry> entries;
    read_entries(dir.get(), entries, [](const char*) { return Take::Keep; });
    if (into) into->reserve(entries.size());
    const int dfd = ::dirfd(dir.get());
    for (const FolderEntry& entry : entries) {
      // A deeper call may have set the flag. Each level then returns without an error, and the
      // nodes collected so far stay in the listing.
      if (stopped_) return {};
      std::string name = text::decode_utf8_lossy(entry.name);
      std::string node_path = join(shown_path, name);
      if (options_.before_entry_metadata) options_.before_entry_metadata(node_path);
      bool real_dir = entry.type == DT_DIR;
      struct stat st {};
      bool have_stat = false;
      // Some file systems leave the type out of folder entries, and only then is a stat needed
      // this early. If it fails, the entry counts as no folder here and the stat further down
      // tries again and deals with the error.
      if (entry.type == DT_UNKNOWN) {
        have_stat = ::fstatat(dfd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        real_dir = have_stat && S_ISDIR(st.st_mode);
      }
      // Tested ahead of the cap, so a pruned folder neither uses up the count nor ends the walk.
      // Only real folders are pruned: a file or a link named "build" stays.
      if (options_.apply_ignore && real_dir && is_ignored_dir_name(name)) continue;
      // The count covers all levels together. With a cap of 2 and the entries a, a/x and b,
      // whichever comes third stops the walk and marks the root.
      if (collected_ >= options_.max_entries) {
        root_.truncated = true;
        stopped_ = true;
        return {};
      }
      if (!options_.show_hidden && is_hidden(name)) {
        // The hidden folder itself is not counted, but the walk goes on below it with a null
        // `into`, so the entries there that are not hidden use up the cap.
        if (real_dir) {
          if (auto r = enter(dfd, entry.name.c_str(), node_path, nullptr); !r) return r;
        }
        continue;
      }
      // Skipped when the unknown-type branch has already filled `st`. Any error but ENOENT ends
      // the whole listing.
      if (!have_stat && ::fstatat(dfd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Removed since the folder was read (an atomic write's temporary file, say): it is
        // simply not part of the listing.
        if (errno == ENOENT) continue;
        return std::unexpected("failed to read metadata: IO error for operation on " + node_path +
                               ": " + runtime::os_error_text(errno));
      }
      // Counted only once the metadata is there, so an entry that vanished takes no place under
      // the cap.
      ++collected_;
      if (!into) {
        if (real_dir) {
          if (auto r = enter(dfd, entry.name.c_str(), node_path, nullptr); !r) return r;
        }
        continue;
      }
      // The name is moved because it is not used again; the path is copied because enter still
      // needs it.
      FileTreeNode node = node_from(std::move(name), node_path, st);
      if (real_dir) {
        // Created before the folder is opened, so one that cannot be opened shows an empty list
        // rather than null.
        node.children.emplace();
        // The pointer into `node` stays good because the node is moved into the parent's list only
        // after its subtree is finished.
        if (auto r = enter(dfd, entry.name.c_str(), node_path, &*node.children); !r) return r;
        sort_nodes(*node.children);
      }
      into->push_back(std::move(node));
    }
    return {};
  }

 private:
  std::expected<void, std::string> enter(int parent_fd, const char* name,
                                         const std::string& shown_path,
                                         std::vector<FileTreeNode>* into) {
    // Opening relative to the parent's descriptor reaches the entry that was read even if a folder
    // higher up is renamed meanwhile. O_NOFOLLOW and O_DIRECTORY make the open fail if the entry
    // has since become a link or a file; it is then left without children.
    const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    return walk(fd, shown_path, into);
  }

  const ReadDirOptions& options_;
  FileTreeNode& root_;
  std::uint64_t collected_ = 0;
  bool stopped_ = false;
};

// Drops trailing slashes first: "/w/app/" gives "app". For "/" nothing follows the slash, so the
// path itself is the name.
std::string last_component(const std::string& path) {
  std::string_view view(path);
  while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
  const auto slash = view.rfind('/');
  std::string_view name = slash == std::string_view::npos ? view : view.substr(slash + 1);
  return std::string(name.empty() ? view : name);
}

std::expected<std::vector<FileTreeNode>, std::string> list_recursive(
    const std::string& path, const ReadDirOptions& options) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected("failed to read metadata for '" + path +
                           "': " + runtime::os_error_text(errno));
  }
  const std::string shown_path = text::decode_utf8_lossy(path);
  // stat has followed a link here, so the size and time are those of the folder it leads to. lstat
  // below adds whether the path itself is a link, so a root can be both is_dir and is_symlink.
  FileTreeNode root = node_from(text::decode_utf8_lossy(last_component(path)), shown_path, st);
  root.is_dir = true;
  struct stat link {};
  root.is_symlink = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  root.children.emplace();

  TreeWalk walk(options, root);
  // Unlike the folders below it, the root may be a link and is followed. If it cannot be opened,
  // the answer is the root with no children, not an error.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    if (auto walked = walk.walk(fd, shown_path, &*root.children); !walked) {
      return std::unexpected(std::move(walked.error()));
    }
  }
  // The walk sorts the children of the folders it enters, but leaves the list it was first given
  // to its caller.
  sort_nodes(*root.children);
  std::vector<FileTreeNode> out;
  out.push_back(std::move(root));
  return out;
}

}  // namespace

bool is_ignored_dir_name(std::string_view name) {
  for (std::string_view ignored : kIgnoredDirs) {
    if (ignored.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      char c = name[i];
      // Only A to Z are lowered, so "Node_Modules" matches and bytes outside ASCII must be equal
      // as they are.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == ignored[i];
    }
    if (same) return true;
  }
  return false;
}

std::expected<std::vector<FileTreeNode>, std::string> read_dir_tree(const std::string& path,
                                                                    const ReadDirOptions& options) {
  struct stat st {};
  // stat follows links, so a link to a folder is accepted. A missing path and a file give the same
  // message.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected("not a directory: " + path);
  }
  return options.recursive ? list_recursive(path, options) : list_flat(path, options);
}

namespace {

// Writes nodes into a listing's answer, with one buffer for the times of them all.
class ListingWriter {
 public:
  explicit ListingWriter(std::vector<std::uint8_t>& text) : out_(text) {}

  void nodes(const std::vector<FileTreeNode>& nodes) {
    out_.begin_array();
    for (const FileTreeNode& node : nodes) this->node(node);
    out_.end_array();
  }

 private:
  void node(const FileTreeNode& node) {
    // The children are written before this node's time, so the recursion has finished with the
    // shared time_ buffer when it is cleared and filled here.
    out_.begin_object().key("children");
    if (node.children) {
      nodes(*node.children);
    } else {
      out_.null();
    }
    out_.key("is_dir").boolean(node.is_dir);
    out_.key("is_symlink").boolean(node.is_symlink);
    time_.clear();
    if (node.modified) {
      text::append_rfc3339(time_, *node.modified, text::FractionDigits::Auto, text::UtcSuffix::Z);
    }
    out_.key("modified").string(time_);
    out_.key("name").string(node.name);
    out_.key("path").string(node.path);
    out_.key("size").number(node.size);
    out_.key("truncated").boolean(node.truncated);
    out_.end_object();
  }

  json::ByteCompactWriter out_;
  std::string time_;
};

// Room for the text of plain names, so a large listing is not copied as it grows.
std::size_t text_size_estimate(const std::vector<FileTreeNode>& nodes) {
  // Only an estimate: names with many escaped characters need more, and the buffer then grows. One
  // node named "a.txt" with the path "/w/a.txt" gives 2 + 160 + 5 + 8 = 175.
  constexpr std::size_t kKeysAndMarks = 160;  // with the time
  std::size_t size = 2;
  for (const FileTreeNode& node : nodes) {
    size += kKeysAndMarks + node.name.size() + node.path.size();
    if (node.children) size += text_size_estimate(*node.children);
  }
  return size;
}

}  // namespace

nlohmann::json listing_answer(const std::vector<FileTreeNode>& nodes) {
  std::vector<std::uint8_t> text;
  text.reserve(text_size_estimate(nodes));
  // The writer is a temporary that refers to `text`, so it is gone before the buffer is moved
  // away.
  ListingWriter(text).nodes(nodes);
  return protocol::rendered_answer(std::move(text));
}

}  // namespace zelk::files
