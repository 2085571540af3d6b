/*
 * Lookups in JSON values of unknown type, built on one function that returns a pointer, or nullptr
 * when there is nothing to find. The pointers refer into the given value and hold only while it
 * lives unchanged.
 */
#include "session/members.h"

#include <nlohmann/json.hpp>

namespace zelk::session {

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it != value.end() ? &*it : nullptr;
}

nlohmann::json member_or_null(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json* found = member(value, key);
  return found != nullptr ? *found : nlohmann::json();
}

const nlohmann::json* member_or_alias(const nlohmann::json& value, std::string_view key,
                                      std::string_view alias) {
  // A null under `key` still wins; the alias counts only when `key` is absent.
  const nlohmann::json* found = member(value, key);
  return found != nullptr ? found : member(value, alias);
}

std::optional<std::uint64_t> non_negative(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  // Tested first because values above the signed 64-bit maximum fit only here. A float such as 5.0
  // gives none.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace zelk::session
