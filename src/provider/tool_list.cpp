/*
 * Writes the tool entries as JSON text in both styles; the size and the Anthropic text come first
 * because the OpenAI text moves the entries away.
 */
#include "provider/tool_list.h"

#include <nlohmann/json.hpp>

#include "provider/request.h"

namespace zelk::provider {

std::shared_ptr<const ToolList> make_tool_list(std::vector<nlohmann::json> entries) {
  auto list = std::make_shared<ToolList>();
  list->size = entries.size();
  list->anthropic_text = dump_request_json(nlohmann::json(to_anthropic_tool_definitions(entries)));
  list->openai_text = dump_request_json(nlohmann::json(std::move(entries)));
  return list;
}

}  // namespace zelk::provider
