#include "provider/tool_list.h"

#include <nlohmann/json.hpp>

#include "provider/request.h"

namespace zelk::provider {

std::shared_ptr<const ToolList> make_tool_list(std::vector<nlohmann::json> entries) {
  auto list = std::make_shared<ToolList>();
  list->entries = std::move(entries);
  list->openai_text = dump_request_json(nlohmann::json(list->entries));
  list->anthropic_text =
      dump_request_json(nlohmann::json(to_anthropic_tool_definitions(list->entries)));
  return list;
}

}  // namespace zelk::provider
