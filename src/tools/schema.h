#pragma once
// The parameter schema a tool declares: a property map and the list of required property
// names, which the catalogue wraps into the tool's "parameters" object. A tool without a
// schema of its own gets nothing and is offered with the generic parameters instead.
#include <nlohmann/json.hpp>  // the schema holds two JSON values
#include <optional>

#include "tools/names.h"

namespace zelk::tools {

struct ToolSchema {
  nlohmann::json properties = nlohmann::json::object();  // name -> {"description", "type"}
  nlohmann::json required = nlohmann::json::array();     // names, in declaration order

  bool operator==(const ToolSchema&) const = default;
};

// A fresh schema on every call; nothing for a tool without one and for a value outside the set.
std::optional<ToolSchema> tool_parameters_schema(ToolName tool);

}  // namespace zelk::tools
