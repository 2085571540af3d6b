/*
 * Checks the reading of a ClientIR record from JSON and its writing back. Each input is parsed and
 * handed to client_ir_from_value, which gives either a record or an error text, and both are
 * compared exactly. The second test fixes the written form and then reads a filled record back to
 * show that nothing is lost.
 */
#include "conversation/client_ir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "support/json_fixture.h"

namespace zelk::conversation {
namespace {

using Json = nlohmann::json;

TEST(ClientIRRecord, ReadsTableOfInputs) {
  ClientIR repair;
  repair.is_repair = true;
  ClientIR two;
  two.need_tools = true;
  two.goal = "fix the build";
  struct Case {
    std::string input;
    std::optional<ClientIR> expected;  // none: the error below
    std::string error;
  };
  // An object is read by key and an array by position, and fields that are not given keep their
  // defaults, so "{}" and "[]" read alike. A null is not the same as a missing field: it is
  // refused for "files" and for the whole record. A ninth array element is an error.
  const Case cases[] = {
      {"{}", ClientIR{}, ""},
      {"[]", ClientIR{}, ""},
      {R"({"is_repair":true})", repair, ""},
      {R"([true,"fix the build"])", two, ""},
      {R"({"files":null})", std::nullopt, "invalid type: null, expected a sequence"},
      {R"({"need_tools":"yes"})", std::nullopt, "invalid type: string \"yes\", expected a boolean"},
      {R"({"steps":["a",1]})", std::nullopt, "invalid type: integer `1`, expected a string"},
      {R"([false,"",[],[],[],[],false,false,null])", std::nullopt,
       "invalid length 9, expected fewer elements in array"},
      {"null", std::nullopt, "invalid type: null, expected struct ClientIR"},
  };
  for (const auto& c : cases) {
    auto ir = client_ir_from_value(zelk::testing::parse_json(c.input));
    if (c.expected) {
      ASSERT_TRUE(ir) << c.input << ": " << ir.error();
      EXPECT_EQ(*ir, *c.expected) << c.input;
    } else {
      ASSERT_FALSE(ir) << c.input;
      EXPECT_EQ(ir.error(), c.error) << c.input;
    }
  }
}

TEST(ClientIRRecord, WritesAllEightKeysAndRoundTrips) {
  EXPECT_EQ(zelk::json::dump_compact(write_client_ir(ClientIR{})),
            R"({"constraints":[],"files":[],"force_read_first":false,"goal":"","is_repair":false,)"
            R"("need_tools":false,"steps":[],"tool_hints":[]})");
  // The values follow the order of the struct's fields, so reordering those fields changes what
  // this line means. The accented letters check that text outside ASCII survives.
  ClientIR ir{true, "Réparer", {"Read evidence"}, {"src/ü.rs"}, {"c"}, {"zelk_read_file"},
              true, true};
  EXPECT_EQ(client_ir_from_value(write_client_ir(ir)).value(), ir);
}

}  // namespace
}  // namespace zelk::conversation
