#pragma once
// Rows the front end receives from the JSON lists that gh prints for "pr list" and
// "pr checks". They never fail: a missing member takes its default.
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace zelk::git {

nlohmann::json pr_row_from_json(const nlohmann::json& element);
nlohmann::json check_row_from_json(const nlohmann::json& element);

// One row per element of gh's output parsed as a JSON array; output that does not parse,
// or is not an array, gives no rows.
nlohmann::json pr_rows_from_output(const std::string& output);
nlohmann::json check_rows_from_output(const std::string& output);

}  // namespace zelk::git
