/*
 * Checks the parser that turns JSON text into a nlohmann value, and the two functions that write
 * such a value back as text. Accepted input is compared by value and by number type; refused input
 * is compared through parse_error_of, which joins message, line and column into one string.
 * ParseOptions changes two rules, the treatment of repeated keys and the depth limit, and both are
 * tested against the default. The float cases compare exactly, so a result that is off by one bit
 * fails.
 */
#include "json/text_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace zelk::json {
namespace {

using nlohmann::json;

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The "parsed: " prefix marks an accepted text, so a caller can also use this to assert success
// together with the resulting value.
std::string parse_error_of(std::string_view text, const ParseOptions& options = {}) {
  auto parsed = parse_text(text, options);
  if (parsed) return "parsed: " + parsed->dump();
  return parsed.error().to_string();
}

TEST(ParseText, ReadsEveryKindOfValue) {
  auto parsed =
      parse_text(R"( {"s":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","t":true,"f":false,"n":null,
                                "a":[1,-2,2.5,[]],"o":{}} )");
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  // The reference is const, and operator[] on a const json object requires the key to be present;
  // the keys used below are all in the text.
  const json& v = *parsed;
  EXPECT_EQ(v["s"], "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(v["t"], true);
  EXPECT_EQ(v["f"], false);
  EXPECT_TRUE(v["n"].is_null());
  EXPECT_EQ(v["a"], json::parse("[1,-2,2.5,[]]"));
  EXPECT_TRUE(v["o"].is_object());
  EXPECT_TRUE(v["o"].empty());

  // Raw UTF-8 beside escapes is kept as it came.
  auto mixed = parse_text("\"\xC3\xA9\\n\xF0\x9F\x98\x80\\u00e9\"");
  ASSERT_TRUE(mixed) << mixed.error().to_string();
  EXPECT_EQ(*mixed, "\xC3\xA9\n\xF0\x9F\x98\x80\xC3\xA9");
}

TEST(ParseText, RepeatedKeyKeepsItsLastValue) {
  auto parsed = parse_text(R"({"a":1,"b":{"c":1,"c":[2]},"a":"last"})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, json::parse(R"({"a":"last","b":{"c":[2]}})"));
}

TEST(ParseText, RepeatedKeyCanBeRefused) {
  const ParseOptions strict{.refuse_duplicate_keys = true};
  // The fault is raised once the colon after the repeated key has been taken: the second "c" fills
  // columns 19 to 21 and its colon is at 22.
  EXPECT_EQ(parse_error_of(R"({"a":1,"b":{"c":1,"c":[2]}})", strict),
            "duplicate field `c` at line 1 column 22");
  // Keys are compared within one object, so the same key in two sibling objects is no duplicate,
  // even in strict mode.
  EXPECT_EQ(parse_error_of(R"([{"a":1},{"a":2}])", strict), R"(parsed: [{"a":1},{"a":2}])");
}

TEST(ParseText, IntegersStayIntegersWhileTheyFit) {
  struct Case {
    const char* text;
    json::value_t type;
  };
  // The type depends on spelling and range. Whole numbers from zero up are unsigned, and `-0`
  // joins them, losing its sign; negative ones are signed. One step past either 64-bit limit falls
  // back to float instead of failing. A fraction or exponent makes a float even when the value is
  // whole, as in `1e2`.
  const Case cases[] = {
      {"0", json::value_t::number_unsigned},
      {"-0", json::value_t::number_unsigned},
      {"18446744073709551615", json::value_t::number_unsigned},
      {"18446744073709551616", json::value_t::number_float},
      {"-9223372036854775808", json::value_t::number_integer},
      {"-9223372036854775809", json::value_t::number_float},
      {"120.0", json::value_t::number_float},
      {"1e2", json::value_t::number_float},
  };
  for (const Case& c : cases) {
    auto parsed = parse_text(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->type(), c.type) << c.text;
  }
  EXPECT_EQ(parse_text("18446744073709551615")->get<std::uint64_t>(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_text("-9223372036854775808")->get<std::int64_t>(),
            std::numeric_limits<std::int64_t>::min());
  // 2 to the power 64 is exactly representable as a double, so the equality check is valid here.
  EXPECT_EQ(parse_text("18446744073709551616")->get<double>(), 18446744073709551616.0);
}

TEST(ParseText, FloatsAreCorrectlyRounded) {
  struct Case {
    const char* text;
    double value;
  };
  // Too small a number is no error: `2e-400` becomes 0.0, whereas `1e400` is refused in the fault
  // table. A zero mantissa stays zero whatever the exponent, so `0e999999999999` must not count as
  // out of range.
  const Case cases[] = {
      {"0.1", 0.1},
      {"-2.5e-3", -2.5e-3},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"5e-324", 5e-324},
      {"2e-400", 0.0},
      {"0e999999999999", 0.0},
      {"1e-99999999999", 0.0},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"0.000000000000000000000000000001e30", 1.0},
  };
  for (const Case& c : cases) {
    auto parsed = parse_text(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().to_string();
    EXPECT_EQ(parsed->get<double>(), c.value) << c.text;
  }
  // -0.0 compares equal to 0.0, so the kept sign has to be checked with signbit.
  EXPECT_TRUE(std::signbit(parse_text("-1e-999")->get<double>()));
}

TEST(ParseText, FaultsCarryMessageAndPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({,})", "key must be a string at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\q")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      // A bad raw byte beside an escape: before it, after it, and a lead byte that the
      // escape's own bytes cannot complete.
      {"\"\xFF\\n\"", "invalid unicode code point at line 1 column 5"},
      {"\"\\n\xFF\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xC3\\u00e9\"", "invalid unicode code point at line 1 column 9"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"{\"a\":1}\n\n  x", "trailing characters at line 3 column 3"},
      {"[\n1,\n?]", "expected value at line 3 column 1"},
      {"[1\n", "EOF while parsing a list at line 2 column 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error_of(c.text), c.error) << c.text;
}

TEST(ParseText, NestingIsLimited) {
  EXPECT_TRUE(parse_text(nested_arrays(128)));
  EXPECT_EQ(parse_error_of(nested_arrays(129)), "recursion limit exceeded at line 1 column 129");
  // The object is itself a level, so 128 arrays inside it are one too many: `{"a":` takes 5
  // columns and the refused bracket is at 5 + 128 = 133.
  EXPECT_EQ(parse_error_of("{\"a\":" + nested_arrays(128) + "}"),
            "recursion limit exceeded at line 1 column 133");

  const ParseOptions shallow{.max_depth = 127};
  EXPECT_TRUE(parse_text(nested_arrays(127), shallow));
  EXPECT_EQ(parse_error_of(nested_arrays(128), shallow),
            "recursion limit exceeded at line 1 column 128");

  // Far past the limit the parser still answers instead of exhausting the stack.
  EXPECT_EQ(parse_error_of(std::string(100000, '[')),
            "recursion limit exceeded at line 1 column 129");
}

TEST(ParseText, TextErrorFieldsMatchItsText) {
  auto parsed = parse_text("[1,\n 2,\n x]");
  ASSERT_FALSE(parsed);
  // The message field leaves out the position, which to_string() appends from line and column.
  EXPECT_EQ(parsed.error().message, "expected value");
  EXPECT_EQ(parsed.error().line, 3u);
  EXPECT_EQ(parsed.error().column, 2u);
}

TEST(Dump, ReplacesInvalidUtf8InsteadOfThrowing) {
  // By default nlohmann's dump throws on a string that is not valid UTF-8; here the byte FF must
  // come out as U+FFFD, the bytes EF BF BD. The keys come out sorted, so `a` precedes `b` although
  // it is listed second.
  const json value = {{"b", "ok"}, {"a", std::string("bad \xFF byte")}};
  EXPECT_EQ(dump_compact(value), "{\"a\":\"bad \xEF\xBF\xBD byte\",\"b\":\"ok\"}");
  EXPECT_EQ(dump_pretty(json{{"k", {1, 2}}}), "{\n  \"k\": [\n    1,\n    2\n  ]\n}");
}

}  // namespace
}  // namespace zelk::json
