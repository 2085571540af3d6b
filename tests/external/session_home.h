#pragma once
// Session stores written under the test's own HOME, with chosen modification times.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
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

// A session file of `head`, a hole of zero bytes up to 64 GiB and then `tail`: sparse, so it
// takes no room, yet any read of the whole file would never end.
inline std::filesystem::path write_huge_home_file(const std::string& relative,
                                                  std::string_view head, std::string_view tail,
                                                  std::int64_t unix_secs = 1'700'000'000) {
  const auto path = write_home_file(relative, head, unix_secs);
  const int fd = ::open(path.c_str(), O_WRONLY);
  const auto far = static_cast<off_t>(std::int64_t{64} << 30);
  const bool written =
      fd >= 0 && ::pwrite(fd, tail.data(), tail.size(), far) == static_cast<ssize_t>(tail.size());
  if (fd >= 0) ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + path.string());
  const auto when =
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_secs)));
  std::filesystem::last_write_time(path, when);
  return path;
}

}  // namespace zelk::testing
