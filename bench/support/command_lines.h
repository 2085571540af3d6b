#pragma once
// The baseline many benchmarks compare with: a shell command run to its end, its output's
// lines counted as they come.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/stopwatch.h"

namespace zelk::bench {

// Milliseconds `command` took, with the lines it wrote in `lines`.
inline double time_command_lines(const std::string& command, std::size_t& lines) {
  const auto start = Clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) std::exit(1);
  char buffer[1 << 16];
  lines = 0;
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    lines += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
  }
  ::pclose(pipe);
  return ms_since(start);
}

}  // namespace zelk::bench
