#pragma once
// Texts joined with a separator between them, or end to end.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::text {

inline std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// In place of `"literal" + std::string(x)`: that operator inserts at the front of its right side,
// which GCC 12 at -O2 and above wrongly reports as an overlapping copy (-Wrestrict).
inline std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (std::string_view part : parts) out += part;
  return out;
}

}  // namespace zelk::text
