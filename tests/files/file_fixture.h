/*
 * Sets up the files a test needs and lists what a folder holds, leaving errors from
 * std::filesystem to throw.
 */
#pragma once
// Small file helpers for the file explorer's tests.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_folders.h"

namespace zelk::files::testing {

// Makes missing parent folders and replaces earlier contents.
inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

using zelk::testing::read_file_bytes;

inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // directory_iterator promises no order, so without the sort comparisons could fail by chance.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zelk::files::testing
