/*
 * Creates, deletes, renames, copies and looks up paths on disk, taking them as already resolved.
 * The operations that change something return an empty result on success or a finished message
 * naming the step, the path and the system's reason. Most check for existence first to give a
 * clear message, and creating and renaming then ask the kernel to refuse a taken name as well.
 * copy_path is the guarded way into copying: it makes the checks that copy_file and
 * copy_dir_recursive leave out.
 */
#include "files/path_ops.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "runtime/files.h"

namespace zelk::files {
namespace fs = std::filesystem;

namespace {

std::string os_text(int err) {
  return runtime::os_error_text(err);
}
std::string os_text(const std::error_code& ec) {
  return runtime::os_error_text(ec.value());
}

std::string quoted(const std::string& path) {
  return "'" + path + "'";
}

// Follows links, and so do the helpers built on it: a link to a folder counts as a folder, and a
// link that leads nowhere counts as missing.
bool stat_of(const std::string& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return stat_of(path, st) && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return stat_of(path, st) && S_ISREG(st.st_mode);
}

PathResult create_parent(const std::string& path) {
  const fs::path target(path);
  // A bare name such as "a.txt" has no folder part, so there is nothing to create.
  if (!target.has_parent_path()) return {};
  std::error_code ec;
  // Folders that are already there are no error. Those made here stay even if the caller's next
  // step fails.
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected("create parent for " + quoted(path) + ": " + os_text(ec));
  return {};
}

std::string copy_failure(const std::string& source, const std::string& target,
                         const std::error_code& ec) {
  return "copy " + quoted(source) + " -> " + quoted(target) + ": " + os_text(ec);
}

// Entry by entry, as cp -a copies: a link is made again as the same link, never followed, so
// a tree cannot pull in what its links lead to (outside the workspace, or back up the tree).
PathResult copy_dir(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected("mkdir " + quoted(to) + ": " + os_text(ec));
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected("read " + quoted(from) + ": " + os_text(ec));
  // When increment fails it sets `ec` and turns the iterator into the end, so the loop just stops;
  // the test after the loop tells that from a finished folder. Entries use their own entry_ec so
  // as not to overwrite it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string source = it->path().string();
    const std::string target = (fs::path(to) / it->path().filename()).string();
    std::error_code entry_ec;
    // symlink_status describes the entry itself. status would report a link to a folder as a
    // folder, and the copy would go down into it.
    const auto type = it->symlink_status(entry_ec).type();
    if (type == fs::file_type::symlink) {
      fs::copy_symlink(source, target, entry_ec);
      if (entry_ec) return std::unexpected(copy_failure(source, target, entry_ec));
    } else if (type == fs::file_type::directory) {
      if (auto copied = copy_dir(source, target); !copied) return copied;
    } else {
      // Takes whatever is neither a link nor a folder. A pipe or a socket makes copy_file report
      // an error, which ends the whole copy; what was copied before it stays.
      fs::copy_file(source, target, fs::copy_options::overwrite_existing, entry_ec);
      if (entry_ec) return std::unexpected(copy_failure(source, target, entry_ec));
    }
  }
  if (ec) return std::unexpected("read " + quoted(from) + ": " + os_text(ec));
  return {};
}

// Canonical form for the self-copy test; the path as given when it has none.
fs::path canonical_or_given(const fs::path& path) {
  std::error_code ec;
  // canonical fails for a path that does not exist, as the destination's parent may not yet.
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

// Compares whole components, not characters: "/w/ab" is not below "/w/a", though the text starts
// the same. A folder counts as below itself.
bool at_or_below(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

bool path_exists(const std::string& path) {
  struct stat st {};
  return stat_of(path, st);
}

PathResult create_file(const std::string& path) {
  if (path_exists(path)) return std::unexpected("path already exists: " + path);
  if (auto parent = create_parent(path); !parent) return parent;
  // Exclusive: a file that appeared since the check above is not emptied.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("create file " + quoted(path) + ": " + os_text(errno));
  ::close(fd);
  return {};
}

PathResult make_dir(const std::string& path) {
  if (!path_exists(path)) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return std::unexpected("mkdir " + quoted(path) + ": " + os_text(ec));
    return {};
  }
  // A folder that is already there is a success, so the call can be repeated; only something else
  // under that name is an error.
  if (is_folder(path)) return {};
  return std::unexpected("path exists and is not a directory: " + path);
}

PathResult delete_path(const std::string& path) {
  if (!path_exists(path)) return std::unexpected("path does not exist: " + path);
  struct stat link {};
  // Needed besides is_folder, which follows links and so is also true for a link to a folder.
  const bool is_link = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  if (is_folder(path)) {
    std::error_code ec;
    if (is_link) {
      // Takes away the link alone; the folder it leads to keeps its content.
      fs::remove(path, ec);
    } else {
      fs::remove_all(path, ec);
    }
    if (ec) return std::unexpected("delete dir " + quoted(path) + ": " + os_text(ec));
    return {};
  }
  // unlink does not follow links either, so for a link to a file the file stays.
  if (::unlink(path.c_str()) != 0) {
    return std::unexpected("delete file " + quoted(path) + ": " + os_text(errno));
  }
  return {};
}

PathResult rename_path(const std::string& from, const std::string& to) {
  if (!path_exists(from)) return std::unexpected("source does not exist: " + from);
  if (path_exists(to)) return std::unexpected("destination already exists: " + to);
  if (auto parent = create_parent(to); !parent) return parent;
  // No replace: whatever appeared at the destination since the check above stays.
  int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  // EINVAL also comes back when a folder is to be moved below itself; the plain rename then fails
  // the same way and the error is reported. A move to another file system fails with EXDEV and is
  // not replaced by a copy.
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    rc = ::rename(from.c_str(), to.c_str());  // a file system without the flag
  }
  if (rc != 0) {
    return std::unexpected("rename " + quoted(from) + " -> " + quoted(to) + ": " + os_text(errno));
  }
  return {};
}

PathResult copy_path(const std::string& from, const std::string& to) {
  if (!path_exists(from)) return std::unexpected("source does not exist: " + from);
  if (path_exists(to)) return std::unexpected("destination already exists: " + to);
  const fs::path target(to);
  if (target.has_parent_path()) {
    const fs::path source = canonical_or_given(from);
    // Without this, copy_dir would find its own output while reading the source. Copying /w/a to
    // /w/a/b/c is refused because the parent /w/a/b lies below /w/a; copying it to /w/a2 passes,
    // as the parent is /w. The parent is tested because the destination itself does not exist yet.
    if (at_or_below(canonical_or_given(target.parent_path()), source)) {
      return std::unexpected("cannot copy a folder into itself");
    }
  }
  return is_folder(from) ? copy_dir_recursive(from, to) : copy_file(from, to);
}

// Replaces an existing target; it is copy_path that refuses one. A source that is a link is
// followed, so its content is copied, unlike links met inside a folder.
PathResult copy_file(const std::string& from, const std::string& to) {
  if (!is_regular_file(from)) return std::unexpected("source is not a file: " + from);
  if (auto parent = create_parent(to); !parent) return parent;
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(copy_failure(from, to, ec));
  return {};
}

// Given an existing `to`, this merges: folders are reused and files replaced, but a link whose
// name is already taken ends the copy with an error.
PathResult copy_dir_recursive(const std::string& from, const std::string& to) {
  return copy_dir(from, to);
}

bool which_executable(std::string_view name) {
  const char* search = std::getenv("PATH");
  if (!search) return false;
  std::string_view rest(search);
  for (;;) {
    const auto colon = rest.find(':');
    // For "/usr/bin:/bin" this takes "/usr/bin", then "/bin"; without a colon, substr takes all
    // that is left. An empty part gives an empty folder, so the name is looked up in the current
    // directory.
    const fs::path folder(std::string(rest.substr(0, colon)));
    if (is_regular_file((folder / name).string()) ||
        is_regular_file((folder / (std::string(name) + ".exe")).string())) {
      return true;
    }
    // No colon means the folder just tried was the last one. The test must come before the removal
    // below, where npos + 1 would wrap to 0 and the loop would not end.
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace zelk::files
