#pragma once
// An optional field as JSON: its value, or null when it is absent.
#include <nlohmann/json.hpp>
#include <optional>

namespace zelk::json {

template <typename T>
nlohmann::json from_optional(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace zelk::json
