#pragma once
// The line of a comparison: its name and ratio first, like every figure line, then both sides
// it was made of, so one line shows what was compared and which side moved.
//   print_ratio("ssh_connect_host_to_sftp_ratio", {"host", host_ms}, {"sftp", sftp_ms});
// prints "ssh_connect_host_to_sftp_ratio 1.23 (host 12.3 ms / sftp 10.0 ms)".
#include <cstdio>
#include <string>
#include <string_view>

namespace zelk::bench {

struct RatioSide {
  std::string_view name;
  double value;
};

// Three significant digits or more, whether a side is microseconds or minutes.
inline std::string side_text(RatioSide side, std::string_view unit) {
  char number[64];
  const int decimals = side.value >= 100 ? 1 : side.value >= 1 ? 2 : 3;
  std::snprintf(number, sizeof number, "%.*f", decimals, side.value);
  return std::string(side.name) + " " + number + " " + std::string(unit);
}

// `ratio` given apart from the sides: a median of paired runs' ratios, beside the medians of
// each side.
inline void print_ratio(std::string_view name, double ratio, RatioSide measured,
                        RatioSide reference, std::string_view unit = "ms") {
  std::printf("%.*s %.2f (%s / %s)\n", static_cast<int>(name.size()), name.data(), ratio,
              side_text(measured, unit).c_str(), side_text(reference, unit).c_str());
}

inline void print_ratio(std::string_view name, RatioSide measured, RatioSide reference,
                        std::string_view unit = "ms") {
  print_ratio(name, measured.value / reference.value, measured, reference, unit);
}

}  // namespace zelk::bench
