#pragma once
// Small pieces shared by the conversation record readers and writers.
#include <array>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_reader.h"

namespace zelk::conversation::detail {

// Reads an enumeration whose variants are given in declaration order; `out` is set only on
// success.
template <typename E, std::size_t N>
std::optional<std::string> read_enum(const nlohmann::json& v,
                                     const std::array<std::string_view, N>& texts, E& out) {
  std::size_t index = 0;
  if (auto error = zelk::json::read_variant(v, std::span<const std::string_view>(texts), index)) {
    return error;
  }
  out = static_cast<E>(index);
  return std::nullopt;
}

// A list whose elements go through a record reader; the first failing element ends it and
// the list is left as it was.
template <typename T>
zelk::json::ValueReader record_list(std::expected<T, std::string> (*read)(const nlohmann::json&),
                                    std::vector<T>& out) {
  return [read, &out](const nlohmann::json& v) -> std::optional<std::string> {
    std::vector<T> items;
    auto error =
        zelk::json::read_list(v, [&](const nlohmann::json& element) -> std::optional<std::string> {
          auto item = read(element);
          if (!item) return item.error();
          items.push_back(std::move(*item));
          return std::nullopt;
        });
    if (!error) out = std::move(items);
    return error;
  };
}

// A nested record read by its own reader.
template <typename T>
zelk::json::ValueReader record_value(std::expected<T, std::string> (*read)(const nlohmann::json&),
                                     T& out) {
  return [read, &out](const nlohmann::json& v) -> std::optional<std::string> {
    auto item = read(v);
    if (!item) return item.error();
    out = std::move(*item);
    return std::nullopt;
  };
}

}  // namespace zelk::conversation::detail
