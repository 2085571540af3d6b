#pragma once
// A strict JSON text parser that reports faults the way the front end expects them:
// "<message> at line L column C". Lines and columns count from 1; a column counts bytes.
#include <cstddef>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace zelk::json {

struct TextError {
  std::string message;  // "trailing characters", "expected value", "recursion limit exceeded", ...
  std::size_t line = 0;
  std::size_t column = 0;
  std::string to_string() const;  // "<message> at line L column C"
};

struct ParseOptions {
  std::size_t max_depth = 128;  // deeper nesting fails with "recursion limit exceeded"
};

// Parses one JSON value with nothing but white space after it. A key given twice in one
// object keeps its last value.
std::expected<nlohmann::json, TextError> parse_text(std::string_view text,
                                                    const ParseOptions& options = {});

// Compact text, invalid UTF-8 replaced rather than thrown on.
std::string dump_compact(const nlohmann::json& value);
// Pretty text (two-space indent) for files.
std::string dump_pretty(const nlohmann::json& value);

}  // namespace zelk::json
