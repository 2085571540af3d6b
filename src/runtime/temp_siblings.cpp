/*
 * Builds the names of temporary siblings, recognises them again, and removes from a folder tree
 * those whose writer is gone. The template builder and the name parsers share the marker and the
 * length of the random part, so the form of a name has to change in both directions together. A
 * sweep opens the folder, hands the descriptor to a recursive walker, and unlinks a regular file
 * only after its name and then its writer or age have been checked. The entry budget lives with
 * the caller and shrinks across all levels of the walk.
 */
#include "runtime/temp_siblings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <memory>

#include "runtime/process_alive.h"

namespace zelk::runtime {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = ".zelk-tmp.";
constexpr std::size_t kRandomChars = 6;
// The longest file name the usual file systems take.
constexpr std::size_t kMaxFileName = 255;

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// `name` ends in "." and six characters of mkstemp's alphabet; what comes before the dot.
std::optional<std::string_view> before_random_part(std::string_view name) {
  // Guards the subtraction below from wrapping, and leaves one character for the dot.
  if (name.size() < kRandomChars + 1) return std::nullopt;
  const std::string_view random = name.substr(name.size() - kRandomChars);
  for (char c : random) {
    if (!is_alnum(c)) return std::nullopt;
  }
  name.remove_suffix(kRandomChars);
  if (!name.ends_with('.')) return std::nullopt;
  name.remove_suffix(1);
  return name;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

class Sweeper {
 public:
  explicit Sweeper(const TempSweep& sweep) : sweep_(sweep) {}

  void walk(int dir_fd, int depth) {
    // On success the stream owns `dir_fd` and closedir closes it; on failure the descriptor is
    // still ours to close.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dir_fd));
    if (!dir) {
      ::close(dir_fd);
      return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
      // Counted before any filtering, so "." and ".." use up budget too. At zero each outer level
      // also stops at its next entry.
      if (sweep_.entry_budget) {
        if (*sweep_.entry_budget == 0) return;
        --*sweep_.entry_budget;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      // Looks at the link itself, so a link counts as neither folder nor regular file and is
      // passed over.
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        // The swept folder is depth 0: a `max_depth` of 0 enters no sub-folder, 1 enters its
        // direct children only.
        if (depth >= sweep_.max_depth || name == ".git" || name == "node_modules") continue;
        // O_NOFOLLOW makes the open fail if a link has taken the folder's place since the stat.
        const int child = ::openat(::dirfd(dir.get()), entry->d_name,
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) walk(child, depth + 1);
      } else if (S_ISREG(st.st_mode) && stale(name, st)) {
        if (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0) ++removed_;
      }
    }
  }

  std::size_t removed() const { return removed_; }

 private:
  // A name that carries a pid is decided by that process alone, whatever the file's age. Legacy
  // names hold no pid, so age stands in for it.
  bool stale(std::string_view name, const struct stat& st) const {
    if (auto writer = temp_sibling_writer(name)) return !process_alive(*writer);
    if (!sweep_.legacy_names || !is_legacy_temp_sibling(name)) return false;
    const auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
    return std::chrono::system_clock::now() - modified >= sweep_.legacy_min_age;
  }

  const TempSweep& sweep_;
  std::size_t removed_ = 0;
};

}  // namespace

std::string temp_sibling_template(const fs::path& target) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string name = target.has_filename() ? target.filename().string() : "file";
  const std::string suffix =
      std::string(kMarker) + std::to_string(::getpid()) + "." + std::string(kRandomChars, 'X');
  // With a five-digit pid the suffix takes 10 + 5 + 1 + 6 = 22 bytes, which leaves 255 - 1 - 22 =
  // 232 for the name.
  const std::size_t room = kMaxFileName - 1 - suffix.size();
  if (name.size() > room) name.resize(room);
  return (dir / ("." + name + suffix)).string();
}

std::optional<pid_t> temp_sibling_writer(std::string_view file_name) {
  if (!file_name.starts_with('.')) return std::nullopt;
  auto rest = before_random_part(file_name);
  if (!rest) return std::nullopt;
  // For ".a.zelk-tmp.4711.Ab12Cd" the digits are "4711" and the head ".a.zelk-tmp.". If all is
  // digits, npos + 1 wraps to 0 and the head is empty.
  const auto digits_start = rest->find_last_not_of("0123456789") + 1;
  const std::string_view digits = rest->substr(digits_start);
  const std::string_view head = rest->substr(0, digits_start);
  // The marker must follow a name of at least one character after the leading dot.
  if (digits.empty() || !head.ends_with(kMarker) || head.size() < kMarker.size() + 2) {
    return std::nullopt;
  }
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // A number too large for pid_t gives an error here, so it is refused rather than cut.
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

bool is_legacy_temp_sibling(std::string_view file_name) {
  if (!file_name.starts_with('.')) return false;
  auto rest = before_random_part(file_name);
  // At least one character must stand between the leading dot and ".tmp": ".a.tmp" passes, "..tmp"
  // does not.
  return rest && rest->ends_with(".tmp") && rest->size() > std::string_view(".tmp").size() + 1;
}

std::size_t sweep_stale_temp_siblings(const fs::path& folder, const TempSweep& sweep) {
  // The folder itself may be a link (a project kept elsewhere); nothing below it is followed.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  Sweeper sweeper(sweep);
  sweeper.walk(fd, 0);
  return sweeper.removed();
}

}  // namespace zelk::runtime
