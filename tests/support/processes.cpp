/*
 * Answers questions about processes from /proc/<pid>/stat. read_stat_line fetches the text and
 * read_stat parses it; live_processes scans /proc with a filter that the set queries supply, while
 * the single-pid queries read one entry directly. Each answer is a snapshot: a process may start
 * or end right after it.
 */
#include "support/processes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "support/wait.h"

namespace zelk::testing {
namespace {

struct ProcStat {
  std::string name;
  char state = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
  // -1 without a controlling terminal, which equals no process group.
  pid_t terminal_foreground = 0;
};

// The name, state, parent, group, session and the foreground group of the controlling
// terminal from /proc/<pid>/stat; the name in parentheses may hold anything, so fields are
// read after its last ')'.
// Read with plain calls: a process that ends between the open and the read fails the read
// with ESRCH, which std::ifstream reports by throwing.
std::optional<std::string> read_stat_line(const std::filesystem::path& stat_file) {
  const int fd = ::open(stat_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  std::string line(buffer, static_cast<std::size_t>(got));
  return line.substr(0, line.find('\n'));
}

std::optional<ProcStat> read_stat(const std::filesystem::path& stat_file) {
  const auto read = read_stat_line(stat_file);
  if (!read) return std::nullopt;
  const std::string& line = *read;
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open ||
      close + 4 > line.size()) {
    return std::nullopt;
  }
  ProcStat out;
  // For "7 (a) b) S 1 7 7 0 -1" the last ')' is at 7, so the name is "a) b" and the scan below
  // starts at 9, on "S".
  out.name = line.substr(open + 1, close - open - 1);
  int ppid = 0;
  int pgrp = 0;
  int session = 0;
  int tty = 0;
  int foreground = 0;
  // tty is read only to reach the foreground group behind it.
  if (std::sscanf(line.c_str() + close + 2, "%c %d %d %d %d %d", &out.state, &ppid, &pgrp, &session,
                  &tty, &foreground) != 6) {
    return std::nullopt;
  }
  out.ppid = ppid;
  out.pgrp = pgrp;
  out.session = session;
  out.terminal_foreground = foreground;
  return out;
}

// Every live (not zombie) process whose stat `match` accepts.
std::set<pid_t> live_processes(const std::function<bool(const ProcStat&)>& match) {
  std::set<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    // Only numeric entries are processes; "self" would count one twice and break stoi.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = read_stat(entry.path() / "stat");
    // A process that ended since the folder was listed has no stat and is left out.
    if (stat && stat->state != 'Z' && match(*stat)) out.insert(std::stoi(name));
  }
  return out;
}

}  // namespace

std::set<pid_t> live_children(pid_t parent) {
  return live_processes([parent](const ProcStat& stat) { return stat.ppid == parent; });
}

// `name` must be the kernel's short command name, cut to 15 characters, not a path.
std::set<pid_t> foreground_children(pid_t parent, const std::string& name) {
  return live_processes([&](const ProcStat& stat) {
    return stat.ppid == parent && stat.name == name && stat.pgrp == stat.terminal_foreground;
  });
}

std::set<pid_t> live_group_members(pid_t pgid) {
  return live_processes([pgid](const ProcStat& stat) { return stat.pgrp == pgid; });
}

// Polls until the group is empty, false on time-out; zombies don't count, so unreaped members
// don't hold it up.
bool group_gone(pid_t pgid) {
  return wait_until([pgid] { return live_group_members(pgid).empty(); });
}

bool process_alive(pid_t pid) {
  const auto stat = read_stat("/proc/" + std::to_string(pid) + "/stat");
  return stat && stat->state != 'Z';
}

// Unlike process_alive, this still answers for a zombie, which keeps its ids until it is reaped.
std::optional<ProcessIds> process_ids(pid_t pid) {
  const auto stat = read_stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  return ProcessIds{stat->ppid, stat->pgrp, stat->session};
}

std::optional<std::string> proc_stat_line(pid_t pid) {
  return read_stat_line("/proc/" + std::to_string(pid) + "/stat");
}

}  // namespace zelk::testing
