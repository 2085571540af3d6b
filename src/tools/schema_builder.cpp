/*
 * Fills a ToolSchema one parameter at a time; a name given twice keeps the later property but
 * enters the required list once per Required entry.
 */
#include "tools/schema_builder.h"

#include <string>

namespace zelk::tools {

ToolSchema schema_of(std::initializer_list<Param> params) {
  ToolSchema schema;
  for (const Param& p : params) {
    nlohmann::json property = {{"type", p.type}};
    if (p.description) property["description"] = *p.description;
    schema.properties[std::string(p.name)] = std::move(property);
    if (p.need == Need::Required) schema.required.push_back(p.name);
  }
  return schema;
}

ToolSchema no_parameters() {
  return ToolSchema{};
}

}  // namespace zelk::tools
