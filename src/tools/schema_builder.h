#pragma once
// Builds a schema from a list of parameters, as the family tables write them.
#include <initializer_list>
#include <optional>
#include <string_view>

#include "tools/schema.h"

namespace zelk::tools {

inline constexpr std::string_view kString = "string";
inline constexpr std::string_view kInteger = "integer";
inline constexpr std::string_view kBoolean = "boolean";
inline constexpr std::string_view kObject = "object";

enum class Need { Required, Optional };

struct Param {
  std::string_view name;
  std::string_view type;
  Need need;
  // A few parameters carry only a type.
  std::optional<std::string_view> description;
};

ToolSchema schema_of(std::initializer_list<Param> params);
// A tool that takes no parameters: an empty map and an empty list.
ToolSchema no_parameters();

}  // namespace zelk::tools
