#pragma once
// A JSON value from a test's literal text; an unreadable literal fails the test that wrote it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "json/text_parser.h"

namespace zelk::testing {

inline nlohmann::json parse_json(std::string_view text) {
  auto value = json::parse_text(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : nlohmann::json();
}

// "read" when `read` accepts the value of `text`, else the error text it gave.
template <typename Read>
std::string read_outcome(Read read, std::string_view text) {
  auto record = read(parse_json(text));
  return record ? "read" : record.error();
}

}  // namespace zelk::testing
