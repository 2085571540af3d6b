#pragma once
// Figures of a process's status file, as benchmarks of resident memory read them.
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace zelk::bench {

// One figure in KiB: "VmRSS" (all resident pages), "VmHWM" (the most resident so far),
// "RssAnon" (the heap, stacks and other private memory) or "RssFile" (pages of mapped files:
// program code, libraries and their data as first used). -1 when it cannot be read.
inline long status_kib(pid_t pid, std::string_view key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

}  // namespace zelk::bench
