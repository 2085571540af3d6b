#include "platform/process_sessions.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zelk::platform {
namespace {

// pid, pgrp, session and state of /proc/<pid>/stat.
struct ProcStat {
  int pid = 0;
  char state = '?';
  int ppid = 0;
  int pgrp = 0;
  int session = 0;

  bool alive() const { return state != 'Z' && state != 'X'; }
};

// The fields of /proc/<pid>/stat after the command name, which may hold spaces and
// parentheses, so they follow the last ')': the 3rd field (the state) first. Empty when the
// process is gone.
std::string stat_fields(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return {};
  std::string_view text(buf, static_cast<std::size_t>(n));
  auto close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return {};
  return std::string(text.substr(close + 2));
}

std::optional<ProcStat> read_proc_stat(int pid) {
  const std::string fields_text = stat_fields(pid);
  if (fields_text.empty()) return std::nullopt;
  std::string_view rest = fields_text;
  ProcStat st;
  st.pid = pid;
  st.state = rest[0];
  int fields[3] = {0, 0, 0};  // ppid, pgrp, session
  std::size_t pos = 1;
  for (int& f : fields) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    auto [ptr, ec] = std::from_chars(rest.data() + pos, rest.data() + rest.size(), f);
    if (ec != std::errc()) return std::nullopt;
    pos = static_cast<std::size_t>(ptr - rest.data());
  }
  st.ppid = fields[0];
  st.pgrp = fields[1];
  st.session = fields[2];
  return st;
}

// Every process /proc lists, by pid.
std::map<int, ProcStat> all_processes() {
  std::map<int, ProcStat> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    int pid = 0;
    const char* name = entry->d_name;
    auto [ptr, ec] = std::from_chars(name, name + std::strlen(name), pid);
    if (ec != std::errc() || *ptr != '\0' || pid <= 0) continue;
    if (auto st = read_proc_stat(pid)) out.emplace(pid, *st);
  }
  ::closedir(dir);
  return out;
}

bool descends_from(const std::map<int, ProcStat>& all, int pid, int ancestor) {
  // Bounded, in case the table was read while parents changed.
  for (std::size_t steps = 0; steps <= all.size() && pid > 1; ++steps) {
    auto it = all.find(pid);
    if (it == all.end()) return false;
    pid = it->second.ppid;
    if (pid == ancestor) return true;
  }
  return false;
}

// Whether the new memory of a process that is inside an exec shows its environment yet:
// /proc/<pid>/stat gives where it ends (env_end, the 51st field) as 0 until the program is
// loaded. A process that is gone tells nothing more: placed.
bool environment_placed(int pid) {
  const std::string fields = stat_fields(pid);
  std::size_t at = 0;
  for (int field = 3; field < 51; ++field) {
    at = fields.find(' ', at);
    if (at == std::string::npos) return true;
    ++at;
  }
  return at < fields.size() && fields[at] != '0';
}

// The environment the process started with, as NUL-separated entries; none when it may not
// be read, with the errno value.
std::expected<std::string, int> read_environment(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/environ", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string env;
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    env.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return env;
}

// Whether `env` (NUL-separated entries) holds `entry` whole, or with `prefix_only` an entry
// that begins with it.
bool holds_entry(std::string_view env, std::string_view entry, bool prefix_only) {
  for (std::size_t start = 0; start < env.size();) {
    std::size_t end = env.find('\0', start);
    if (end == std::string_view::npos) end = env.size();
    const std::string_view held = env.substr(start, end - start);
    if (prefix_only ? held.starts_with(entry) : held == entry) return true;
    start = end + 1;
  }
  return false;
}

// Whether the environment the process started with holds `entry` whole, or with
// `prefix_only` an entry that begins with it.
bool environment_holds(int pid, std::string_view entry, bool prefix_only = false) {
  const auto env = read_environment(pid);
  return env && holds_entry(*env, entry, prefix_only);
}

enum class Holds { Yes, No, NotYet };

// Whether the environment the process started with holds `entry` whole; not yet known while
// the process is inside an exec, nor once it is ending (its memory is gone before it becomes
// a zombie). A process whose environment may not be read (not dumpable) holds nothing.
Holds environment_lookup(int pid, std::string_view entry) {
  std::expected<std::string, int> env;
  // An empty read may come from an exec that has placed the environment since: read again.
  for (int look = 0; look < 3; ++look) {
    env = read_environment(pid);
    if (!env) return env.error() == ESRCH ? Holds::NotYet : Holds::No;
    if (!env->empty()) break;
    if (!environment_placed(pid)) return Holds::NotYet;
  }
  return holds_entry(*env, entry, false) ? Holds::Yes : Holds::No;
}

// The process ids listed in the /proc children file open at `fd`, read from its start, so a
// descriptor kept open reads the list as it is now; none when it cannot be read.
std::optional<std::vector<int>> read_children_at(int fd) {
  // Read straight into the text: a buffer on the stack would reach pages of a terminal
  // thread's stack that nothing else touches, and fault them in as the terminal ends.
  std::string text(4096, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    const ssize_t n = ::pread(fd, text.data() + used, text.size() - used, static_cast<off_t>(used));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  text.resize(used);
  std::vector<int> out;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (at < end) {
    int pid = 0;
    auto [next, ec] = std::from_chars(at, end, pid);
    if (ec == std::errc() && pid > 0) out.push_back(pid);
    at = next + 1;  // past the space after each id
  }
  return out;
}

// The process ids listed in a /proc children file; none when it cannot be read.
std::optional<std::vector<int>> read_children_file(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto out = read_children_at(fd);
  ::close(fd);
  return out;
}

std::string main_thread_children_path(int self) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", self, self);
  return path;
}

// The children of every thread of `pid`: a process that starts children from several
// threads has them listed apart, per thread.
std::vector<int> children_of(int pid) {
  std::vector<int> out;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task", pid);
  DIR* dir = ::opendir(path);
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    int tid = 0;
    const char* name = entry->d_name;
    auto [ptr, ec] = std::from_chars(name, name + std::strlen(name), tid);
    if (ec != std::errc() || *ptr != '\0') continue;
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", pid, tid);
    if (auto children = read_children_file(path)) {
      out.insert(out.end(), children->begin(), children->end());
    }
  }
  ::closedir(dir);
  return out;
}

// Walks the processes below the roots handed to visit(); bounded, as ids may pass to new
// processes while the tree is read.
class TreeWalk {
 public:
  // Adds `pid` and the live processes below it to the walk's result, each that `belongs` or
  // that `matches` (answering Holds) takes, or that is below one taken.
  template <typename Matches>
  void visit(int pid, bool belongs, const Matches& matches) {
    std::vector<std::pair<int, bool>> pending{{pid, belongs}};
    while (!pending.empty() && seen_.size() < kLimit) {
      const auto [at, inherited] = pending.back();
      pending.pop_back();
      if (!seen_.insert(at).second) continue;
      const auto st = read_proc_stat(at);
      if (!st || !st->alive()) continue;  // a zombie has no children left
      bool taken = inherited;
      if (!taken) {
        const Holds holds = matches(*st);
        taken = holds == Holds::Yes;
        undecided_ = undecided_ || holds == Holds::NotYet;
      }
      if (taken) result_.alive.push_back(at);
      for (int child : children_of(at)) pending.emplace_back(child, taken);
    }
  }

  TerminalProcesses take() {
    result_.undecided = undecided_;
    return std::move(result_);
  }

 private:
  static constexpr std::size_t kLimit = 1 << 16;
  std::set<int> seen_;
  TerminalProcesses result_;
  bool undecided_ = false;
};

}  // namespace

std::vector<int> live_processes_of_session(int session_id) {
  std::vector<int> out;
  if (session_id <= 0) return out;
  for (const auto& [pid, st] : all_processes()) {
    if (st.alive() && (st.session == session_id || st.pgrp == session_id)) out.push_back(pid);
  }
  return out;
}

std::vector<int> live_processes_of_terminal(int session_id, std::string_view marker) {
  std::vector<int> out;
  if (session_id <= 0) return out;
  const int self = ::getpid();
  const auto all = all_processes();
  for (const auto& [pid, st] : all) {
    if (!st.alive() || pid == self) continue;
    if (st.session == session_id || st.pgrp == session_id || descends_from(all, pid, session_id) ||
        (!marker.empty() && descends_from(all, pid, self) && environment_holds(pid, marker))) {
      out.push_back(pid);
    }
  }
  return out;
}

TerminalProcesses processes_of_terminal_among(int session_id, std::string_view marker,
                                              const std::function<std::vector<int>()>& adopted,
                                              bool leader_ended) {
  if (session_id <= 0) return {};
  TreeWalk walk;
  if (!leader_ended) walk.visit(session_id, true, [](const ProcStat&) { return Holds::No; });
  // Listed after the leader's tree was read: one whose parent ended meanwhile has moved from
  // there to here, and is seen here.
  for (int pid : adopted()) {
    walk.visit(pid, false, [&](const ProcStat& st) {
      if (st.session == session_id || st.pgrp == session_id) return Holds::Yes;
      return marker.empty() ? Holds::No : environment_lookup(st.pid, marker);
    });
  }
  return walk.take();
}

std::vector<int> live_processes_tagged(std::string_view tag_prefix, int spared_session) {
  const int self = ::getpid();
  const auto all = all_processes();
  std::set<int> sessions;
  std::vector<int> out;
  for (const auto& [pid, st] : all) {
    if (!st.alive() || pid == self || !environment_holds(pid, tag_prefix, true)) continue;
    out.push_back(pid);
    if (st.session > 1 && st.session != spared_session) sessions.insert(st.session);
  }
  for (const auto& [pid, st] : all) {
    if (st.alive() && pid != self && sessions.contains(st.session) &&
        std::ranges::find(out, pid) == out.end()) {
      out.push_back(pid);
    }
  }
  return out;
}

std::vector<int> ended_children_of(int parent) {
  std::vector<int> out;
  for (const auto& [pid, st] : all_processes()) {
    if (st.ppid == parent && !st.alive()) out.push_back(pid);
  }
  return out;
}

std::optional<std::vector<int>> children_of_main_thread() {
  // Asked at every end of a terminal, hundreds at once when the host closes, under the lock
  // each of those ends waits for: the file stays open rather than be looked up through /proc
  // every time.
  struct OpenFile {
    int pid;
    int fd;
  };
  static const OpenFile kept = [] {
    const int self = ::getpid();
    return OpenFile{self, ::open(main_thread_children_path(self).c_str(), O_RDONLY | O_CLOEXEC)};
  }();
  const int self = ::getpid();
  // A forked copy of this process has a main thread of its own.
  if (self != kept.pid || kept.fd < 0) {
    return read_children_file(main_thread_children_path(self).c_str());
  }
  return read_children_at(kept.fd);
}

}  // namespace zelk::platform
