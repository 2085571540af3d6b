#pragma once
// How many bytes this process has read through read calls so far (rchar of /proc/self/io):
// a test compares it before and after a call to see how much of a file the call read.
#include <cstdint>
#include <fstream>
#include <string>

namespace zelk::testing {

inline std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

}  // namespace zelk::testing
