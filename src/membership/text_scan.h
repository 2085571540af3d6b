#pragma once
// Small text scans shared by the official-service readers.
#include <string>
#include <string_view>
#include <vector>

namespace zelk::membership {

bool contains(std::string_view s, std::string_view part);
// The pieces between runs of Unicode white space.
std::vector<std::string_view> split_on_whitespace(std::string_view s);

}  // namespace zelk::membership
