/*
 * Writes and reads whole files in binary mode, so tests compare the exact bytes; a file that
 * cannot be opened reads as an empty string.
 */
#pragma once
// Small file helpers of the automations tests.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace zelk::automations::fixture {

inline void put_file(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace zelk::automations::fixture
