#pragma once
// Test scripts write the ids of processes they leave behind to a file.
#include <sys/types.h>

#include <filesystem>
#include <fstream>

namespace zelk::testing {

// The process id in `file`; 0 until the script has written it.
inline pid_t read_pid_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

}  // namespace zelk::testing
