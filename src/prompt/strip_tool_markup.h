#pragma once
// A reply's prose without the tool-call markup that was read out of it: fenced blocks,
// zelk_ call expressions, DSML invoke blocks (either bar form), stock phrases, and the
// blank lines they leave. Pure and total.
#include <string>
#include <string_view>

namespace zelk::prompt {

std::string strip_pseudo_tool_markup(std::string_view reply);

}  // namespace zelk::prompt
