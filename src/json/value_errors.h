#pragma once
// The error texts every record reader uses, in one wording for the whole host:
//   missing field `name`
//   invalid type: integer `1`, expected a string
//   invalid value: integer `-1`, expected u32
//   invalid length 1, expected struct HostRequest with 3 elements
//   unknown variant `x`, expected one of `a`, `b`
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

namespace zelk::json {

// How an error text names a found value: "null", "boolean `true`", "integer `1`",
// "integer `-1`", "floating point `2.5`", "string \"abc\"", "sequence", "map".
std::string describe_found(const nlohmann::json& value);

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_value(const nlohmann::json& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
// The expectation of a fixed-length array: "<expecting> with 3 elements" (1: "element").
std::string element_count(std::string_view expecting, std::size_t count);
// Two variants are joined with " or ", more with "one of " and ", ".
std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants);

}  // namespace zelk::json
