#pragma once
// A harness's own folder, made fresh for one fuzzing process and kept in memory where the
// system has a memory file system: a disk busy with other work can hold a write for over a
// second, which libFuzzer would take for a slow input.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zelk::fuzz {

inline std::filesystem::path memory_folder(const char* name) {
  std::error_code ec;
  const bool shm = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0;
  std::string folder = std::string(shm ? "/dev/shm/" : "/tmp/") + name + "-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) std::abort();
  return folder;
}

}  // namespace zelk::fuzz
