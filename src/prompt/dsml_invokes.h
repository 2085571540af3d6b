#pragma once
// DSML invoke markup with full-width bars (U+FF5C), as some models write tool calls:
// <｜DSML｜invoke name="tool"><｜DSML｜parameter name="path">a.txt</｜DSML｜parameter>
// </｜DSML｜invoke>
#include <string_view>
#include <vector>

#include "prompt/text_tool_calls.h"

namespace zelk::prompt {

// Appends one call per invoke block, in order; a parameter value that is JSON keeps its
// JSON type, any other value is a string.
void dsml_invoke_calls(std::string_view text, std::vector<provider::ToolCall>& calls,
                       const ToolNameAccepted& accepted);

}  // namespace zelk::prompt
