/*
 * Checks records read from JSON text through a table of fields, where each entry pairs a name with
 * a callback that reads the value into the caller's struct. An entry may add a second callback
 * that runs when the field is absent. read_record_text takes the text and the table and returns an
 * optional error, which here carries a line and column. The tests cover the object form, the array
 * form, nested records that use either, and the exact error texts.
 */
#include "json/text_record.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::json {
namespace {

// A small record with a nested one: enough to show every rule of the text reader.
struct Inner {
  std::string name;
  bool on = false;
};

struct Outer {
  std::uint32_t size = 0;
  std::optional<std::string> tag;
  std::vector<std::string> items;
  double ratio = 0;
  Inner inner;
  Inner extra;  // may be absent, and a short array may lack it
};

// The callbacks hold a reference to `in`, so the Inner must outlive the returned record. Neither
// field has a rule for absence, so both are required.
TextRecord inner_record(Inner& in) {
  return {"struct Inner",
          {{"name", [&in](TextValue& v) { return v.text(in.name); }},
           {"on", [&in](TextValue& v) { return v.boolean(in.on); }}}};
}

std::string read(std::string_view text, Outer& out) {
  // The order of the entries is the order of elements in the array form. The closing 5 agrees with
  // the shortest array accepted below: five elements leave extra to its default, while four are
  // refused. tag may be absent as a key, yet an array must still hold its place with null.
  TextRecord record{
      "struct Outer",
      {
          {"size", [&](TextValue& v) { return v.u32(out.size); }},
          {"tag", [&](TextValue& v) { return v.opt_text(out.tag); }, [&] { out.tag.reset(); }},
          {"items", [&](TextValue& v) { return v.text_list(out.items); }},
          {"ratio", [&](TextValue& v) { return v.f64(out.ratio); }},
          {"inner", [&](TextValue& v) { return v.record(inner_record(out.inner)); }},
          {"extra", [&](TextValue& v) { return v.record(inner_record(out.extra)); },
           [&] {
             out.extra = Inner{"default", true};
           }},
      },
      5};
  auto error = read_record_text(text, record);
  return error ? error->to_string() : "";
}

// Starts from a fresh Outer, so nothing read in one case can carry over into the next.
std::string record_error_of(std::string_view text) {
  Outer out;
  return read(text, out);
}

TEST(TextRecord, ReadsBothFormsWithDefaultsForAbsentFields) {
  Outer a;
  ASSERT_EQ(read(R"({"ratio":1,"items":["x"],"unknown":{"deep":[1,null]},"size":4294967295,
                     "inner":{"on":true,"name":"n"}})",
                 a),
            "");
  EXPECT_EQ(a.size, 4294967295u);
  EXPECT_EQ(a.tag, std::nullopt);
  EXPECT_EQ(a.items, std::vector<std::string>{"x"});
  EXPECT_EQ(a.ratio, 1.0);
  EXPECT_EQ(a.inner.name, "n");
  EXPECT_TRUE(a.inner.on);
  // This name comes from the callback for absence, since the member's own initial value is an
  // empty string.
  EXPECT_EQ(a.extra.name, "default");

  Outer b;
  ASSERT_EQ(read(R"([7, "t", [], 0.5, ["m", false]]  )", b), "");
  EXPECT_EQ(b.size, 7u);
  EXPECT_EQ(b.tag, "t");
  EXPECT_TRUE(b.items.empty());
  EXPECT_EQ(b.inner.name, "m");
  EXPECT_EQ(b.extra.name, "default");

  Outer c;
  ASSERT_EQ(read(R"([7, null, [], 0.5, ["m", false], {"name":"e","on":false}])", c), "");
  EXPECT_EQ(c.tag, std::nullopt);
  EXPECT_EQ(c.extra.name, "e");

  // A text read replaces what its target held before.
  Outer d;
  d.inner.name = "preset";
  ASSERT_EQ(read(R"([7, "t", [], 0.5, ["m", false]])", d), "");
  EXPECT_EQ(d.inner.name, "m");
}

TEST(TextRecord, FaultsCarryTheirMessageAndPlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string inner = R"("inner":{"name":"n","on":true})";
  // A missing field is reported at the closing brace of the record that lacks it: for `on` that is
  // the inner brace at column 51, not the outer one at 52. The depth limit covers skipped members
  // too: `{"skip":` takes 8 columns and the object is level 1, so the 128th bracket, at column
  // 136, opens level 129.
  const Case cases[] = {
      {R"({"size":1,"items":[],"ratio":1})", "missing field `inner` at line 1 column 31"},
      {"{\"size\":1,\n\"items\":[],\"ratio\":1,\n" + inner + "\n,\"size\":2}",
       "duplicate field `size` at line 4 column 7"},
      {R"({"size":1,"items":[],"ratio":1,"inner":{"name":"n"}})",
       "missing field `on` at line 1 column 51"},
      {"{\"size\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {"{\"size\":4294967296}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
      {"{\"size\":13.5}", "invalid type: floating point `13.5`, expected u32 at line 1 column 12"},
      {"{\"size\":\"1\"}", "invalid type: string \"1\", expected u32 at line 1 column 11"},
      {"{\"items\":[1]}", "invalid type: integer `1`, expected a string at line 1 column 11"},
      {"{\"items\":\"a\"}", "invalid type: string \"a\", expected a sequence at line 1 column 12"},
      {"{\"ratio\":true}", "invalid type: boolean `true`, expected f64 at line 1 column 13"},
      {"{\"inner\":5}", "invalid type: integer `5`, expected struct Inner at line 1 column 10"},
      {"5", "invalid type: integer `5`, expected struct Outer at line 1 column 1"},
      {R"([1,null,[],1])",
       "invalid length 4, expected struct Outer with 6 elements at line 1 column 13"},
      {R"([1,null,[],1,["n",true],["n",true],3])", "trailing characters at line 1 column 36"},
      {"{\"size\":1,\"items\":[],\"ratio\":1," + inner + "} x",
       "trailing characters at line 1 column 64"},
      {"{\"skip\":" + std::string(130, '[') + std::string(130, ']') + "}",
       "recursion limit exceeded at line 1 column 136"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"size\":1,}", "trailing comma at line 1 column 11"},
  };
  for (const Case& c : cases) EXPECT_EQ(record_error_of(c.text), c.error) << c.text;
}

}  // namespace
}  // namespace zelk::json
