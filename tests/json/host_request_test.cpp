/*
 * Checks how a line of JSON text becomes a host request with id, cmd and args, or an error text
 * that ends in a line and column. Two tables of input lines go through parse_host_request: one
 * compares the parsed parts, the other the exact error text by way of request_error_of. A last
 * test builds nested input to pin the level at which reading stops. Errors are compared as whole
 * strings, so a change in wording or in the point where a fault is noticed fails here.
 */
#include "json/host_request.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::json {
namespace {

using nlohmann::json;

// Turns either outcome into one string, so a line that is accepted against expectation fails the
// comparison with its parsed values on show. The early return also keeps error() from being read
// on a successful result.
std::string request_error_of(std::string_view line) {
  auto request = parse_host_request(line);
  if (request) return "parsed: " + request->id + " " + request->cmd + " " + request->args.dump();
  return request.error();
}

TEST(HostRequest, AcceptsObjectAndArrayForms) {
  struct Case {
    std::string line;
    std::string id;
    std::string cmd;
    // A JSON null is expected both for args left out and for args given as null; the request does
    // not tell them apart.
    json args;
  };
  const Case cases[] = {
      {R"({"id":"1","cmd":"x"})", "1", "x", nullptr},
      {R"({"cmd":"ping","args":{"a":[1,{"b":null}]},"id":"7"})", "7", "ping",
       json::parse(R"({"a":[1,{"b":null}]})")},
      {R"( { "id" : "1" , "cmd" : "x" , "args" : 5 } )", "1", "x", 5},
      {R"({"id":"1","cmd":"x","args":null})", "1", "x", nullptr},
      {R"({"id":"\u00e9\n","cmd":"x"})", "\xC3\xA9\n", "x", nullptr},
      // Unknown members are skipped whatever they hold, numbers out of range included.
      {R"({"id":"1","extra":[{"deep":[true,"\uDC00"]}],"n":1e999,"cmd":"x"})", "1", "x", nullptr},
      // A key repeated inside args keeps its last value.
      {R"({"id":"1","cmd":"x","args":{"a":1,"a":2}})", "1", "x", json{{"a", 2}}},
      {R"(["1","x"])", "1", "x", nullptr},
      {R"(["1","x",{"k":true}])", "1", "x", json{{"k", true}}},
      {R"([ "1" , "x" , [] ])", "1", "x", json::array()},
  };
  for (const Case& c : cases) {
    auto request = parse_host_request(c.line);
    // This has to be ASSERT, because the lines below dereference the result. The streamed error()
    // is evaluated only when the check fails.
    ASSERT_TRUE(request) << c.line << ": " << request.error();
    EXPECT_EQ(request->id, c.id) << c.line;
    EXPECT_EQ(request->cmd, c.cmd) << c.line;
    EXPECT_EQ(request->args, c.args) << c.line;
  }
}

TEST(HostRequest, RefusesWithMessageAndPosition) {
  struct Case {
    std::string line;
    std::string error;
  };
  // For a wrong scalar the column is that of its last byte: the 1 in `{"id":1` gives 7. A list or
  // map is refused before its bracket is taken, which leaves column 6. A repeated key is reported
  // before its colon is taken, so the blank after the second `args` counts and gives 36. Skipped
  // members can word a fault differently: `[1,]` under `junk` yields "expected value", where the
  // request array itself yields "trailing comma".
  const Case cases[] = {
      // Wrong member types: the position follows the offending value.
      {R"({"id":1,"cmd":"x"})", "invalid type: integer `1`, expected a string at line 1 column 7"},
      {R"({"id":-1,"cmd":"x"})",
       "invalid type: integer `-1`, expected a string at line 1 column 8"},
      {R"({"id":2.5,"cmd":"x"})",
       "invalid type: floating point `2.5`, expected a string at line 1 column 9"},
      {R"({"id":120.0,"cmd":"x"})",
       "invalid type: floating point `120.0`, expected a string at line 1 column 11"},
      {R"({"id":null,"cmd":"x"})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"1","cmd":true})",
       "invalid type: boolean `true`, expected a string at line 1 column 20"},
      {R"({"id":["a"],"cmd":"x"})", "invalid type: sequence, expected a string at line 1 column 6"},
      {R"({"id":{},"cmd":"x"})", "invalid type: map, expected a string at line 1 column 6"},
      {R"(["1",2])", "invalid type: integer `2`, expected a string at line 1 column 6"},
      // Missing and repeated members.
      {R"({"id":"1"})", "missing field `cmd` at line 1 column 10"},
      {R"({"cmd":"x"})", "missing field `id` at line 1 column 11"},
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"({"id":"1","id":"2","cmd":"x"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"1","cmd":"x","args":1,"args" :2})", "duplicate field `args` at line 1 column 36"},
      // Array form.
      {R"(["1"])",
       "invalid length 1, expected struct HostRequest with 3 elements at line 1 column 5"},
      {R"([ ])",
       "invalid length 0, expected struct HostRequest with 3 elements at line 1 column 3"},
      {R"(["1","x",null,4])", "trailing characters at line 1 column 15"},
      {R"(["1","x",null,])", "trailing comma at line 1 column 15"},
      {R"(["1","x",])", "trailing comma at line 1 column 10"},
      {R"(["1" "x"])", "expected `,` or `]` at line 1 column 6"},
      {R"(["1","x")", "EOF while parsing a list at line 1 column 8"},
      // Other top-level values.
      {R"("abc")", "invalid type: string \"abc\", expected struct HostRequest at line 1 column 5"},
      {R"("a\"\\\tb")",
       "invalid type: string \"a\\\"\\\\\\tb\", expected struct HostRequest at line 1 column 10"},
      {"5", "invalid type: integer `5`, expected struct HostRequest at line 1 column 1"},
      {"null", "invalid type: null, expected struct HostRequest at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      // Syntax.
      {R"({"id":"1","cmd":"x"} x)", "trailing characters at line 1 column 22"},
      {R"({"id":"1","cmd":"x"}{})", "trailing characters at line 1 column 21"},
      {R"({"id":"1","cmd":"x")", "EOF while parsing an object at line 1 column 19"},
      {R"({"id":"1,"cmd":"x"})", "expected `,` or `}` at line 1 column 11"},
      {R"({"id" "1"})", "expected `:` at line 1 column 7"},
      {R"({id:"1"})", "key must be a string at line 1 column 2"},
      {R"({"id":"1","cmd":"x",})", "trailing comma at line 1 column 21"},
      {"{\"id\":\"a\x01\",\"cmd\":\"x\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {R"({"id":"\q","cmd":"x"})", "invalid escape at line 1 column 9"},
      {R"({"id":"\uDC00","cmd":"x"})", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"({"id":"\uD800x","cmd":"x"})", "unexpected end of hex escape at line 1 column 14"},
      {R"({"id":"1","cmd":"x","args":01})", "invalid number at line 1 column 29"},
      {R"({"id":"1","cmd":"x","args":1e999})", "number out of range at line 1 column 32"},
      {R"({"id":"1","cmd":"x","args":tru})", "expected ident at line 1 column 31"},
      // Skipped members are still checked for syntax.
      {R"({"id":"1","cmd":"x","junk":[1,]})", "expected value at line 1 column 31"},
      {R"({"id":"1","cmd":"x","junk":"a)", "EOF while parsing a string at line 1 column 29"},
      {R"({"id":"1","cmd":"x","junk":1.})", "invalid number at line 1 column 30"},
      // Bytes that are not UTF-8 never reach the parser in practice; they still fail cleanly.
      {"{\"id\":\"\xFF\",\"cmd\":\"x\"}", "invalid unicode code point at line 1 column 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(request_error_of(c.line), c.error) << c.line;
}

// The fault falls on the bracket that opens level 129. The object head takes 27 columns, so the
// 128th bracket after it sits at 27 + 128 = 155; the array head takes 9, which gives 137. Skipped
// members count towards the same limit.
TEST(HostRequest, NestingStopsAfter128Levels) {
  // The request object is the first level, so args may nest 127 more.
  const std::string head = R"({"id":"1","cmd":"x","args":)";
  // Depth 2 gives `[[]]`: the innermost array is empty, so the depth equals the number of opening
  // brackets.
  auto nest = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };

  auto deepest = parse_host_request(head + nest(127) + "}");
  ASSERT_TRUE(deepest) << deepest.error();
  EXPECT_TRUE(deepest->args.is_array());

  EXPECT_EQ(request_error_of(head + nest(128) + "}"), "recursion limit exceeded at line 1 column 155");
  EXPECT_EQ(request_error_of(R"({"id":"1","cmd":"x","junk":)" + nest(128) + "}"),
            "recursion limit exceeded at line 1 column 155");
  EXPECT_EQ(request_error_of(R"(["1","x",)" + nest(128) + "]"),
            "recursion limit exceeded at line 1 column 137");
}

}  // namespace
}  // namespace zelk::json
