#pragma once
// Members of documents and requests that may be any JSON value: present or not, whatever
// their type (null counts as present).
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace zelk::session {

// The member under `key`; none when `value` is no object or lacks the key.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key);

// A copy of the member under `key`; null when `value` is no object or lacks the key.
nlohmann::json member_or_null(const nlohmann::json& value, std::string_view key);

// The member under `key`, else under `alias`.
const nlohmann::json* member_or_alias(const nlohmann::json& value, std::string_view key,
                                      std::string_view alias);

// A non-negative integer's value; none for any other value.
std::optional<std::uint64_t> non_negative(const nlohmann::json* value);

}  // namespace zelk::session
