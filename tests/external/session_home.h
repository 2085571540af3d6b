#pragma once
// Session stores written under the test's own HOME, with chosen modification times.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace zelk::testing {

inline std::filesystem::path test_home() {
  return std::filesystem::path(std::getenv("HOME"));
}

// Writes `text` at `relative` under HOME (folders made first) and dates it `unix_secs`.
inline std::filesystem::path write_home_file(const std::string& relative, std::string_view text,
                                             std::int64_t unix_secs = 1'700'000'000) {
  const auto path = test_home() / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  const auto when =
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_secs)));
  std::filesystem::last_write_time(path, when);
  return path;
}

}  // namespace zelk::testing
