#pragma once
// Small character-level helpers that turn user or model text into identifiers and lists.
#include <string>
#include <string_view>
#include <vector>

namespace zelk::conversation {

// ASCII letters and digits kept, every other character (one per code point) as "-". No case
// change, no merging of dashes, no trimming.
void slugify_dash(std::string_view text, std::string& out);
// ASCII letters, digits, "_", "-" and "." kept, every other character as "_".
void sanitize_tool_dir_name(std::string_view text, std::string& out);
// The pieces between commas, trimmed, empty ones dropped.
std::vector<std::string> split_template_list(std::string_view text);
// "poisoned lock: another task failed inside"
std::string poisoned_lock_error();

}  // namespace zelk::conversation
