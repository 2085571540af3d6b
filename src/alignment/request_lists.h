#pragma once
// The list arguments of the alignment commands and tools: the first key present decides.
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::alignment {

// The text elements of the first present key's array (other elements skipped); none when no
// key is present or the first present one holds no array.
std::optional<std::vector<std::string>> first_listed_texts(
    const nlohmann::json& args, std::initializer_list<std::string_view> keys);

}  // namespace zelk::alignment
