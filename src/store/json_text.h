#pragma once
// The store's one rule for "is this text JSON": exactly one value, only JSON white space
// around it, arrays and objects nested no deeper than the host takes JSON from outside
// (json::kMaxNesting), so a value the host accepted can be saved.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "store/error.h"

namespace zelk::store {

// Checks without building the value, so a large snapshot costs one pass and no memory.
bool is_json_text(std::string_view text);

// The value of a stored body, or JSON null when the text is not JSON by the rule above.
nlohmann::json read_json_body(std::string_view text);

// Compact text with object members in the order the value holds them (sorted by name).
Result<std::string> write_json_body(const nlohmann::json& value);

}  // namespace zelk::store
