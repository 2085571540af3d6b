/*
 * Narrows a JSON argument to its strings: an array without strings gives an empty list, not none,
 * so a caller can tell an empty choice from a missing one.
 */
#include "alignment/request_lists.h"

#include <nlohmann/json.hpp>

#include "tools/builtin_args.h"

namespace zelk::alignment {

std::optional<std::vector<std::string>> first_listed_texts(
    const nlohmann::json& args, std::initializer_list<std::string_view> keys) {
  const nlohmann::json* value = tools::tool_arg_first_present(args, keys);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace zelk::alignment
