#include "platform/process_sessions.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace zelk::platform {
namespace {

// pid, pgrp, session and state of /proc/<pid>/stat.
struct ProcStat {
  int pid = 0;
  char state = '?';
  int pgrp = 0;
  int session = 0;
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
  st.pgrp = fields[1];
  st.session = fields[2];
  return st;
}

}  // namespace

std::vector<int> live_processes_of_session(int session_id) {
  std::vector<int> out;
  if (session_id <= 0) return out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    int pid = 0;
    const char* name = entry->d_name;
    auto [ptr, ec] = std::from_chars(name, name + std::strlen(name), pid);
    if (ec != std::errc() || *ptr != '\0' || pid <= 0) continue;
    auto st = read_proc_stat(pid);
    if (!st || st->state == 'Z' || st->state == 'X') continue;
    if (st->session == session_id || st->pgrp == session_id) out.push_back(pid);
  }
  ::closedir(dir);
  return out;
}

}  // namespace zelk::platform
