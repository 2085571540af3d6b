#pragma once
// Where a host started by a test keeps its files: every test has its own XDG folders
// (test_main.cpp), so two hosts started one after the other in a test share this data
// folder, and a host of another test never does.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace zelk::testing {

// $XDG_CONFIG_HOME/zelk/host: zelk.db, the credentials, the session file, the ledger.
inline std::filesystem::path host_data_dir() {
  return std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "zelk" / "host";
}

// A whole file's bytes; empty when it cannot be read.
inline std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes `bytes` as the whole file, making its folders first.
inline void write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace zelk::testing
