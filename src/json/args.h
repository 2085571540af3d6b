#pragma once
// Readers for a request's argument object. Keys are tried in order (snake_case first,
// then its camelCase alias); a member of the wrong type counts as absent; an argument
// value that is not an object behaves as an object without keys.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::json {

using Keys = std::initializer_list<std::string_view>;

std::optional<std::string> arg_string_any(const nlohmann::json& args, Keys keys);
bool arg_bool_any(const nlohmann::json& args, Keys keys, bool fallback);
std::optional<bool> arg_opt_bool_any(const nlohmann::json& args, Keys keys);
// The first non-negative integer decides: its value when below 65536, else none.
std::optional<std::uint16_t> arg_port_any(const nlohmann::json& args, Keys keys);
std::optional<std::uint64_t> arg_u64_any(const nlohmann::json& args, Keys keys);
std::optional<std::int64_t> arg_i64_any(const nlohmann::json& args, Keys keys);
std::optional<double> arg_f64_any(const nlohmann::json& args, Keys keys);
// The member under `key` whatever it holds (null included); none when `object` is no object
// or lacks the key.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);
// The first member under `keys` whatever its type (null counts as absent).
const nlohmann::json* arg_value_any(const nlohmann::json& args, Keys keys);

// A non-negative JSON integer; negative numbers, fractions and other types give none.
std::optional<std::uint64_t> value_as_u64(const nlohmann::json* value);

// An offset already found is kept; otherwise the member `offset` read as a signed 64-bit
// integer (an integer above that range, a fraction or another type gives none).
std::optional<std::int64_t> offset_or_arg(std::optional<std::int64_t> given,
                                          const nlohmann::json& args);

// An optional text parsed as JSON; absent or unparsable text gives none.
std::optional<nlohmann::json> parse_optional_json(const std::optional<std::string>& text);

// Required-argument adapter: the value, or `error` ("workspace required", ...).
template <typename T>
std::expected<T, std::string> required(std::optional<T> value, std::string_view error) {
  if (value) return std::move(*value);
  return std::unexpected(std::string(error));
}

// A given text, or the fixed default.
inline std::string or_default(std::optional<std::string> value, std::string_view fallback) {
  return value ? std::move(*value) : std::string(fallback);
}

// A given text, else a copy of `fallback` unless the fallback is blank (white space only).
std::optional<std::string> string_or_default_clone(std::optional<std::string> value,
                                                   std::string_view fallback);

}  // namespace zelk::json
