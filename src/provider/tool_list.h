#pragma once
// The tool definitions a request offers a model, with their JSON text in both wire styles
// written when the list is made: a list offered on every round is serialised once, not once
// per request.
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace zelk::provider {

struct ToolList {
  // OpenAI-style entries ({"type":"function","function":{...}}).
  std::vector<nlohmann::json> entries;
  // `entries` as one compact JSON array, as the request body carries it.
  std::string openai_text;
  // The entries turned into the Anthropic style (to_anthropic_tool_definitions), as text.
  std::string anthropic_text;
};

std::shared_ptr<const ToolList> make_tool_list(std::vector<nlohmann::json> entries);

}  // namespace zelk::provider
