/*
 * Making a folder first sweeps the parent for entries whose embedded process id no longer runs,
 * then creates a fresh one, which the handle's destructor deletes. Cleanup errors are dropped;
 * only a failed creation reaches the caller.
 */
#include "runtime/own_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>

#include "runtime/files.h"
#include "runtime/process_alive.h"

namespace zelk::runtime {
namespace {

namespace fs = std::filesystem;

// The process id in "<name>-<pid>-XXXXXX"; none for any other name.
std::optional<int> owner_of(std::string_view entry, std::string_view name) {
  if (!entry.starts_with(name) || entry.size() <= name.size() || entry[name.size()] != '-') {
    return std::nullopt;
  }
  entry.remove_prefix(name.size() + 1);
  int pid = 0;
  const auto [end, error] = std::from_chars(entry.data(), entry.data() + entry.size(), pid);
  // With name "cache", "cache-412-Ab12Cd" yields 412, but "cache-x-412-Ab12Cd" yields none: digits
  // must follow the name's dash directly and end at another dash.
  if (error != std::errc() || end == entry.data() + entry.size() || *end != '-') {
    return std::nullopt;
  }
  return pid;
}

void remove_left_by_the_gone(const fs::path& parent, std::string_view name) {
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = owner_of(it->path().filename().native(), name);
    // This process's own id counts as alive, so folders it already holds under the same name
    // survive the sweep.
    if (!owner || process_alive(*owner)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace

OwnFolder::~OwnFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::expected<std::shared_ptr<const OwnFolder>, std::string> make_own_folder(
    const fs::path& parent, std::string_view name) {
  remove_left_by_the_gone(parent, name);
  std::string path =
      (parent / (std::string(name) + "-" + std::to_string(::getpid()) + "-XXXXXX")).native();
  // mkdtemp replaces the X's inside `path` itself, so afterwards it holds the real name.
  if (::mkdtemp(path.data()) == nullptr) {
    return std::unexpected("cannot create folder " + path + ": " + os_error_text(errno));
  }
  return std::make_shared<const OwnFolder>(fs::path(std::move(path)));
}

}  // namespace zelk::runtime
