#pragma once
// Keyword classification of tool calls, tool outputs, the user's request and the model's
// reply. Every predicate is a pure function: plain substring search on an ASCII-lower-cased
// copy (only A-Z change), no word boundaries, never a failure.
#include <optional>
#include <string>
#include <string_view>

namespace zelk::turn {

bool is_mutating_tool_name(std::string_view name);
bool is_read_tool_name(std::string_view name);
bool tool_output_failed(std::string_view output);
bool is_destructive_command(std::string_view name, std::string_view arguments);
// The first of "path", "file", "filepath", "target", "file_path" holding a non-blank string,
// trimmed; none for text that is not JSON.
std::optional<std::string> tool_target_path(std::string_view arguments);
bool is_failed_test_run(std::string_view output, std::string_view name);
bool is_review_request(std::string_view text);
bool claims_completion(std::string_view reply);
// Case-sensitive: callers pass lower-cased text.
bool is_test_command(std::string_view text);
bool wants_scout_first(std::string_view text, bool enabled);
bool wants_browser_verify(std::string_view text);

}  // namespace zelk::turn
