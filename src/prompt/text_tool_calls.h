#pragma once
// Tool calls that a model wrote into its reply instead of the provider's tool-call fields:
// JSON objects (bare or fenced), call expressions such as zelk_read_file('a.txt'), and
// DSML invoke markup with full-width bars. Pure: text in, calls out, never an error.
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "provider/request.h"

namespace zelk::prompt {

// Whether a name as the model wrote it names a tool.
using ToolNameAccepted = std::function<bool(std::string_view)>;

// The tool catalogue's name parser as such a test: wire names with or without "zelk_" and
// the web-search aliases.
bool is_tool_name(std::string_view name);

// The calls in order: JSON form, then call expressions, then DSML blocks; repeats of the
// same name and arguments dropped; a call without an id gets "pseudo_<name>_<index>".
std::vector<provider::ToolCall> recover_text_tool_calls(
    std::string_view reply, const ToolNameAccepted& accepted = is_tool_name);

// The steps, open for tests.
void normalize_tool_call_json(const nlohmann::json& value, std::vector<provider::ToolCall>& calls,
                              const ToolNameAccepted& accepted);
std::optional<provider::ToolCall> make_text_tool_call(std::optional<std::string> id,
                                                      std::string name,
                                                      const nlohmann::json& arguments,
                                                      const ToolNameAccepted& accepted);
std::string normalize_arguments_text(std::string_view text);
std::vector<provider::ToolCall> retain_known_tool_calls(std::vector<provider::ToolCall> calls,
                                                        const ToolNameAccepted& accepted);
nlohmann::json collect_tool_call_values(const std::vector<std::string>& values);

}  // namespace zelk::prompt
