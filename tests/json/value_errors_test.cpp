/*
 * Pins the exact wording of the JSON error texts by comparing whole strings, so a changed quote,
 * comma or escape fails a test. Two tests check describe_found, which turns a JSON value into the
 * phrase for what was found. The other two check the builders that put such a phrase, a length or
 * a field or variant name into a full message.
 */
#include "json/value_errors.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace zelk::json {
namespace {

using nlohmann::json;
using namespace std::string_literals;

TEST(DescribeFound, NamesEveryKindOfValue) {
  struct Case {
    json value;
    std::string text;
  };
  // The explicit integer types keep unsigned and signed storage apart; the largest unsigned value
  // would show as -1 if it were read as signed. The s suffix on the escape case keeps the text
  // whole, since a plain C string would end at its embedded NUL.
  const Case cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {json(std::uint64_t{1}), "integer `1`"},
      {json(std::int64_t{-1}), "integer `-1`"},
      {json(std::numeric_limits<std::uint64_t>::max()), "integer `18446744073709551615`"},
      {json::array({1}), "sequence"},
      {json::object(), "map"},
      {"abc", "string \"abc\""},
      // Quotes, backslashes and invisible characters are escaped the debug way.
      {"q\"b\\\n\t\r\0z"s, R"(string "q\"b\\\n\t\r\0z")"},
      {"\x01\x7F", R"(string "\u{1}\u{7f}")"},
      {"caf\xC3\xA9 \xC2\xA0 \xE2\x80\x8B", "string \"caf\xC3\xA9 \\u{a0} \\u{200b}\""},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_found(c.value), c.text) << c.value.dump();
}

TEST(DescribeFound, FloatsAlwaysShowAFractionOrAnExponent) {
  struct Case {
    double value;
    const char* text;
  };
  // The neighbours mark where the notation switches: 0.00001 is written out but 0.000001 becomes
  // 1e-6, and 1e15 is written out but 1e16 is not. Only the written-out form gains ".0" for a
  // whole number.
  const Case cases[] = {
      {2.5, "2.5"},
      {120.0, "120.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-1.25, "-1.25"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.2345e20, "1.2345e20"},
      {123456.789, "123456.789"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_found(c.value), std::string("floating point `") + c.text + "`") << c.text;
  }
}

TEST(ValueErrors, ComposeTheirTexts) {
  EXPECT_EQ(missing_field("id"), "missing field `id`");
  EXPECT_EQ(duplicate_field("cmd"), "duplicate field `cmd`");
  EXPECT_EQ(invalid_type(json(std::uint64_t{1}), "a string"),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(invalid_type(nullptr, "struct Pane"), "invalid type: null, expected struct Pane");
  EXPECT_EQ(invalid_value(json(std::int64_t{-1}), "u32"),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(invalid_length(1, "struct HostRequest with 3 elements"),
            "invalid length 1, expected struct HostRequest with 3 elements");
}

TEST(ValueErrors, UnknownVariantListsTheVariants) {
  const std::array<std::string_view, 1> one{"Only"};
  const std::array<std::string_view, 2> two{"Horizontal", "Vertical"};
  const std::array<std::string_view, 3> three{"off", "milestones", "always"};
  // The wording depends on the list's length: none has its own sentence, one stands alone, two are
  // joined by "or", and three follow "one of" with commas only.
  EXPECT_EQ(unknown_variant("x", {}), "unknown variant `x`, there are no variants");
  EXPECT_EQ(unknown_variant("x", one), "unknown variant `x`, expected `Only`");
  EXPECT_EQ(unknown_variant("horizontal", two),
            "unknown variant `horizontal`, expected `Horizontal` or `Vertical`");
  EXPECT_EQ(unknown_variant("Off", three),
            "unknown variant `Off`, expected one of `off`, `milestones`, `always`");
}

}  // namespace
}  // namespace zelk::json
