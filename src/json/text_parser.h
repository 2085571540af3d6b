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

// The deepest nesting of arrays and objects taken from outside: requests, model answers,
// tool arguments, envelopes, MCP lines, cloud answers, files read back. Value trees are
// copied and dumped by recursion, so the limit holds while the text is read, before any
// tree deeper than it exists.
inline constexpr std::size_t kMaxNesting = 128;

struct ParseOptions {
  std::size_t max_depth = kMaxNesting;  // deeper nesting fails with "recursion limit exceeded"
  // A key given twice in one object fails with "duplicate field `k`" instead of keeping its
  // last value.
  bool refuse_duplicate_keys = false;
};

// Parses one JSON value with nothing but white space after it. A key given twice in one
// object keeps its last value unless the options refuse it. This is the reader for every
// JSON text that comes from outside the host.
std::expected<nlohmann::json, TextError> parse_text(std::string_view text,
                                                    const ParseOptions& options = {});

// Compact text, invalid UTF-8 replaced rather than thrown on.
std::string dump_compact(const nlohmann::json& value);
// Pretty text (two-space indent) for files.
std::string dump_pretty(const nlohmann::json& value);

}  // namespace zelk::json
