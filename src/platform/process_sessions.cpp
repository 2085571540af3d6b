#include "platform/process_sessions.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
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

std::optional<ProcStat> read_proc_stat(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string_view text(buf, static_cast<std::size_t>(n));
  // The command name may hold spaces and parentheses; the fields follow the last ')'.
  auto close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return std::nullopt;
  std::string_view rest = text.substr(close + 2);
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

// Whether the environment the process started with holds `entry` whole, or with
// `prefix_only` an entry that begins with it.
bool environment_holds(int pid, std::string_view entry, bool prefix_only = false) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/environ", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string env;
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    env.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  for (std::size_t start = 0; start < env.size();) {
    std::size_t end = env.find('\0', start);
    if (end == std::string::npos) end = env.size();
    const std::string_view held = std::string_view(env).substr(start, end - start);
    if (prefix_only ? held.starts_with(entry) : held == entry) return true;
    start = end + 1;
  }
  return false;
}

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

}  // namespace zelk::platform
