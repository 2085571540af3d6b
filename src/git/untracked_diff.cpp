/*
 * Builds a new-file diff from the bytes on disk. The path is made relative to the checked folder,
 * split into names and opened one name at a time, and the bytes read are then turned into a git
 * header and one hunk. A failure at any step ends as the empty text, so callers get no reason for
 * it.
 */
#include "git/untracked_diff.h"

#include <sys/stat.h>

#include <optional>
#include <vector>

#include "platform/open_folder.h"

namespace zelk::git {
namespace {

// Empty names and "." are dropped, so "./src//a.txt" gives "src" and "a.txt". Other names are kept
// as they stand.
std::vector<std::string> components_of(const std::string& path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    auto name = path.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

struct ReadFile {
  std::string bytes;
  bool executable = false;
};

std::optional<ReadFile> read_below(const services::CheckedRoot& folder, const std::string& path,
                                   std::size_t cap) {
  auto names = components_of(path);
  if (names.empty()) return std::nullopt;
  auto current = platform::OpenFolder::open(folder.path());
  if (!current) return std::nullopt;
  // Stops before the last name, which is opened as a file below the folder reached here.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    auto next = current->open_folder(names[i]);
    if (!next) return std::nullopt;
    current = std::move(next);
  }
  auto file = current->open_file(names.back());
  if (!file) return std::nullopt;
  ReadFile read;
  if (!file->read_at(0, cap, read.bytes)) return std::nullopt;
  auto resolved = file->resolved_path();
  struct stat st {};
  read.executable = resolved && ::stat(resolved->c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
  return read;
}

}  // namespace

std::string untracked_file_diff(const services::CheckedRoot& folder,
                                const services::LiteralPath& path, std::size_t cap) {
  // A path given absolute names the same file relative to the folder.
  std::string relative = path.text();
  // The slash keeps a sibling out: with the folder "/w/app", "/w/app/x" becomes "x" while
  // "/w/app2/x" is left whole.
  const std::string prefix = folder.text() + "/";
  if (relative.starts_with(prefix)) relative.erase(0, prefix.size());
  auto file = read_below(folder, relative, cap);
  // Past this line there is at least one byte, so the hunk below has at least one line.
  if (!file || file->bytes.empty()) return {};
  std::string diff = "diff --git a/" + relative + " b/" + relative + "\nnew file mode " +
                     (file->executable ? "100755" : "100644") + "\n";
  if (file->bytes.find('\0') != std::string::npos) {
    return diff + "Binary files /dev/null and b/" + relative + " differ\n";
  }
  std::size_t lines = 0;
  std::string body;
  std::size_t start = 0;
  while (start < file->bytes.size()) {
    auto end = file->bytes.find('\n', start);
    const bool last_without_feed = end == std::string::npos;
    if (last_without_feed) end = file->bytes.size();
    body += '+';
    body.append(file->bytes, start, end - start);
    body += '\n';
    // This marker is not counted as a line: "a\nb" gives "+a", "+b" and the marker, with a count
    // of 2.
    if (last_without_feed) body += "\\ No newline at end of file\n";
    ++lines;
    start = end + 1;
  }
  // A count of one is left out of the hunk header: one line gives "+1", three give "+1,3".
  const std::string count = lines == 1 ? "" : "," + std::to_string(lines);
  return diff + "--- /dev/null\n+++ b/" + relative + "\n@@ -0,0 +1" + count + " @@\n" + body;
}

}  // namespace zelk::git
