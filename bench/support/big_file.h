#pragma once
// The 64 MiB text file that the throughput benchmarks cat through a terminal: printable
// lines of 80 bytes, so the terminal does no special work on it.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace zelk::bench {

inline constexpr std::size_t kBigFileBytes = 64u << 20;

inline std::string write_big_file(const std::filesystem::path& folder) {
  const auto file = folder / "64mib.txt";
  std::ofstream out(file, std::ios::binary);
  std::string line;
  for (int i = 0; i < 79; ++i) line += static_cast<char>(' ' + (i * 31) % 95);
  line += '\n';
  for (std::size_t written = 0; written < kBigFileBytes; written += line.size()) {
    out.write(line.data(),
              static_cast<std::streamsize>(std::min(line.size(), kBigFileBytes - written)));
  }
  return file.string();
}

}  // namespace zelk::bench
