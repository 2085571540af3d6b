#pragma once
// The tool definitions a request offers a model, as their JSON text in both wire styles,
// written when the list is made: a list offered on every round is serialised once, not once
// per request.
#include <cstddef>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace zelk::provider {

// Only the texts are kept: a list lives as long as the host, and the entries' tree (some
// thousands of small nodes, made during the first turn) would keep pages of that turn's
// passing data in memory for good.
struct ToolList {
  std::size_t size = 0;  // the number of entries
  // The OpenAI-style entries ({"type":"function","function":{...}}) as one compact JSON
  // array, as the request body carries it.
  std::string openai_text;
  // The entries turned into the Anthropic style (to_anthropic_tool_definitions), as text.
  std::string anthropic_text;
};

std::shared_ptr<const ToolList> make_tool_list(std::vector<nlohmann::json> entries);

}  // namespace zelk::provider
