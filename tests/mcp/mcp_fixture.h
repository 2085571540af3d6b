#pragma once
// Configuration files and the scripted server for the MCP client's tests.
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/host_folders.h"
#include "support/mcp_servers.h"

namespace zelk::testing {

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An entry that starts the scripted server with `flags`.
inline nlohmann::json fake_entry(const std::vector<std::string>& flags = {}) {
  std::vector<std::string> args{mcp_fake_server()};
  args.insert(args.end(), flags.begin(), flags.end());
  return {{"command", "python3"}, {"args", args}};
}

// Whether `pid` is gone entirely: neither running nor left as a zombie.
inline bool process_reaped(int pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

inline int pid_in(const std::filesystem::path& file) {
  return std::stoi(read_file_bytes(file));
}

}  // namespace zelk::testing
