/*
 * Checks the reading of typed records from JSON values that are already parsed, which is why the
 * expected errors carry no line or column. read_step gives a RecordReader the value, a type name
 * for messages and an ordered list of field names, makes one call per field and asks finish() for
 * the outcome. The tests send objects and arrays through it and compare the fields or the exact
 * error text. Others exercise read_list, a default computed during the read, and the single-value
 * readers, which fill an out parameter and return an optional error.
 */
#include "json/record_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <expected>

#include "json/text_parser.h"

namespace zelk::json {
namespace {

// A small record with one field of each absent-key rule:
//   0 id      text                 required
//   1 count   u32                  required
//   2 title   text                 default "untitled"
//   3 status  enumeration          required
//   4 note    optional text        none (the array form still needs the element)
//   5 tags    list of text         default empty
//   6 size    optional u64         default none
struct Step {
  std::string id;
  std::uint32_t count = 0;
  std::string title;
  // Index into kStatuses, not the name: `done` is stored as 2.
  std::size_t status = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::optional<std::uint64_t> size;
};

// The order matters: a name's index is what gets stored as the status, and the "unknown variant"
// message lists the names in this order.
constexpr std::array<std::string_view, 3> kStatuses{"pending", "in_progress", "done"};

// A name's place in the list is its index in the array form, and the length of the list is the 7
// in "with 7 elements". The field calls are not checked one by one; the reader holds a failure
// until finish(), so step must not be used before that check.
std::expected<Step, std::string> read_step(const Json& value) {
  Step step;
  RecordReader r(value, "struct Step", {"id", "count", "title", "status", "note", "tags", "size"});
  r.text("id", step.id);
  r.u32("count", step.count);
  r.text("title", step.title, "untitled");
  r.custom("status", [&](const Json& v) { return read_variant(v, kStatuses, step.status); });
  r.opt_text("note", step.note);
  r.text_list("tags", step.tags, {});
  // IfShort::none lets an array end before this element. The note call has no such argument, so an
  // array must reach note, although as object keys both may be absent.
  r.opt_u64("size", step.size, RecordReader::IfShort::none);
  if (auto error = r.finish()) return std::unexpected(*error);
  return step;
}

// Gives the three outcomes distinct texts, so a case whose JSON does not parse cannot pass for a
// reader error.
std::string step_error_of(std::string_view text) {
  auto value = parse_text(text);
  if (!value) return "unparsable: " + value.error().to_string();
  auto step = read_step(*value);
  return step ? "read" : step.error();
}

TEST(RecordReader, ReadsTheObjectForm) {
  auto step = read_step(*parse_text(
      R"({"tags":["a","b"],"id":"s1","count":3,"title":"T","status":"done","note":"n","size":9,
          "unknown":{"whatever":[1,{"x":null}]}})"));
  ASSERT_TRUE(step) << step.error();
  EXPECT_EQ(step->id, "s1");
  EXPECT_EQ(step->count, 3u);
  EXPECT_EQ(step->title, "T");
  EXPECT_EQ(step->status, 2u);
  EXPECT_EQ(step->note, "n");
  EXPECT_EQ(step->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(step->size, 9u);
}

TEST(RecordReader, AbsentKeysTakeTheirRule) {
  // A variant may be written as its name, or as an object with that name as its single key and
  // null as the value, so `{"pending":null}` reads as index 0.
  auto step = read_step(*parse_text(R"({"id":"s","count":0,"status":{"pending":null}})"));
  ASSERT_TRUE(step) << step.error();
  EXPECT_EQ(step->title, "untitled");
  EXPECT_EQ(step->status, 0u);
  EXPECT_EQ(step->note, std::nullopt);
  EXPECT_TRUE(step->tags.empty());
  EXPECT_EQ(step->size, std::nullopt);

  // For the optional fields an explicit null means the same as an absent key. This does not extend
  // to fields with a default: null for title or tags is refused in the failure table below.
  auto nulls =
      read_step(*parse_text(R"({"id":"s","count":0,"status":"done","note":null,"size":null})"));
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_EQ(nulls->note, std::nullopt);
  EXPECT_EQ(nulls->size, std::nullopt);
}

TEST(RecordReader, ReadsTheArrayForm) {
  auto full = read_step(*parse_text(R"(["s",4,"T","in_progress",null,["x"],7])"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->count, 4u);
  EXPECT_EQ(full->status, 1u);
  EXPECT_EQ(full->note, std::nullopt);
  EXPECT_EQ(full->tags, std::vector<std::string>{"x"});
  EXPECT_EQ(full->size, 7u);

  // Trailing fields with a default (tags, size) may be left off.
  auto shortest = read_step(*parse_text(R"(["s",4,"T","done","n"])"));
  ASSERT_TRUE(shortest) << shortest.error();
  EXPECT_EQ(shortest->note, "n");
  EXPECT_TRUE(shortest->tags.empty());
  EXPECT_EQ(shortest->size, std::nullopt);
}

TEST(RecordReader, FailuresNameWhatWentWrong) {
  struct Case {
    const char* text;
    std::string error;
  };
  // Kind is judged before range: 4294967296, one past the u32 maximum, is an "invalid value",
  // while 120.0 is an "invalid type" although it is whole. Object errors follow sorted keys, not
  // text or call order: with status, id and count all wrong, count is reported. A short array
  // reports its first gap without a default: `["s",1]` lacks title, which has one, then status at
  // index 3, hence "invalid length 3".
  const Case cases[] = {
      // Not a record at all.
      {R"("s")", "invalid type: string \"s\", expected struct Step"},
      {"null", "invalid type: null, expected struct Step"},
      {"7", "invalid type: integer `7`, expected struct Step"},
      // Field kinds.
      {R"({"id":1,"count":0,"status":"done"})", "invalid type: integer `1`, expected a string"},
      {R"({"id":null,"count":0,"status":"done"})", "invalid type: null, expected a string"},
      {R"({"id":"s","count":0,"status":"done","title":null})",
       "invalid type: null, expected a string"},
      {R"({"id":"s","count":-1,"status":"done"})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":"s","count":4294967296,"status":"done"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"s","count":2.5,"status":"done"})",
       "invalid type: floating point `2.5`, expected u32"},
      {R"({"id":"s","count":120.0,"status":"done"})",
       "invalid type: floating point `120.0`, expected u32"},
      {R"({"id":"s","count":"1","status":"done"})", "invalid type: string \"1\", expected u32"},
      {R"({"id":"s","count":0,"status":"done","note":false})",
       "invalid type: boolean `false`, expected a string"},
      {R"({"id":"s","count":0,"status":"done","tags":null})",
       "invalid type: null, expected a sequence"},
      {R"({"id":"s","count":0,"status":"done","tags":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"id":"s","count":0,"status":"done","size":-5})",
       "invalid value: integer `-5`, expected u64"},
      // Enumerations.
      {R"({"id":"s","count":0,"status":"Done"})",
       "unknown variant `Done`, expected one of `pending`, `in_progress`, `done`"},
      {R"({"id":"s","count":0,"status":{"nope":null}})",
       "unknown variant `nope`, expected one of `pending`, `in_progress`, `done`"},
      {R"({"id":"s","count":0,"status":{"done":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"id":"s","count":0,"status":{"done":null,"pending":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"id":"s","count":0,"status":{}})", "invalid value: map, expected map with a single key"},
      {R"({"id":"s","count":0,"status":5})", "invalid type: integer `5`, expected string or map"},
      // Missing fields: the first in field order.
      {R"({"status":"done"})", "missing field `id`"},
      {R"({"id":"s"})", "missing field `count`"},
      {R"({"id":"s","count":0})", "missing field `status`"},
      {R"({"Id":"s","count":0,"status":"done"})", "missing field `id`"},
      // A value error wins over a missing field, and the first in key order wins.
      {R"({"count":0,"status":"bogus"})",
       "unknown variant `bogus`, expected one of `pending`, `in_progress`, `done`"},
      {R"({"status":"bogus","id":5,"count":-1})", "invalid value: integer `-1`, expected u32"},
      // Array form: a short array names the first missing position that has no default.
      {R"([])", "invalid length 0, expected struct Step with 7 elements"},
      {R"(["s",1])", "invalid length 3, expected struct Step with 7 elements"},
      {R"(["s",1,"T","done"])", "invalid length 4, expected struct Step with 7 elements"},
      {R"(["s",1,"T","done",null,[],null,"extra"])",
       "invalid length 8, expected fewer elements in array"},
      {R"(["s",-1,"T","bogus"])", "invalid value: integer `-1`, expected u32"},
      {R"(["s",1,null,"done",null])", "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(step_error_of(c.text), c.error) << c.text;
}

TEST(RecordReader, ElementErrorsPassThroughUnchanged) {
  const Json steps =
      *parse_text(R"([{"id":"a","count":1,"status":"done"},{"id":"b","status":"done"}])");
  std::vector<Step> read;
  // The callback stores an element only after a successful read, so the first step stays in `read`
  // when the second fails: a caller can be left with a partial list. The message comes back
  // without the element's index.
  auto error = read_list(steps, [&](const Json& element) -> std::optional<std::string> {
    auto step = read_step(element);
    if (!step) return step.error();
    read.push_back(*step);
    return std::nullopt;
  });
  EXPECT_EQ(error, "missing field `count`");
  EXPECT_EQ(read.size(), 1u);
  // An object is refused even when it is empty, not taken for a list without elements.
  EXPECT_EQ(read_list(Json::object(), [](const Json&) { return std::nullopt; }),
            "invalid type: map, expected a sequence");
}

TEST(RecordReader, DefaultsComputedAtReadTime) {
  struct Holder {
    std::string made;
    std::map<std::string, std::string> data;
  } h;
  auto read = [&](const Json& value) {
    RecordReader r(value, "struct Holder", {"made", "data"});
    // The third argument runs when the key is absent and sets the target itself, so the default
    // can be worked out during the read. data is given no such rule and stays required.
    r.custom(
        "made", [&](const Json& v) { return read_text(v, h.made); }, [&] { h.made = "now"; });
    r.text_map("data", h.data);
    return r.finish();
  };
  EXPECT_EQ(read(*parse_text(R"({"data":{"k":"v"}})")), std::nullopt);
  EXPECT_EQ(h.made, "now");
  EXPECT_EQ(h.data, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_EQ(read(*parse_text(R"({"made":"then","data":{"k":1}})")),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read(*parse_text(R"({"made":"then","data":[]})")),
            "invalid type: sequence, expected a map");
  EXPECT_EQ(read(*parse_text(R"({"made":"then"})")), "missing field `data`");
}

TEST(SingleValues, IntegerWidthsAndKinds) {
  std::uint16_t u16 = 0;
  EXPECT_EQ(read_u16(Json(65535), u16), std::nullopt);
  EXPECT_EQ(u16, 65535);
  EXPECT_EQ(read_u16(Json(70000), u16), "invalid value: integer `70000`, expected u16");
  std::int64_t i64 = 0;
  EXPECT_EQ(read_i64(Json(-5), i64), std::nullopt);
  EXPECT_EQ(i64, -5);
  // This is the largest unsigned 64-bit value. It does not fit i64, so it must be refused and
  // quoted as written, not reinterpreted as -1.
  EXPECT_EQ(read_i64(*parse_text("18446744073709551615"), i64),
            "invalid value: integer `18446744073709551615`, expected i64");
  double f64 = 0;
  // An integer is accepted as f64, but the reverse does not hold: 120.0 is refused as u32 in the
  // table above.
  EXPECT_EQ(read_f64(Json(3), f64), std::nullopt);
  EXPECT_EQ(f64, 3.0);
  EXPECT_EQ(read_f64(Json(nullptr), f64), "invalid type: null, expected f64");
  bool flag = false;
  EXPECT_EQ(read_bool(Json("true"), flag), "invalid type: string \"true\", expected a boolean");
}

}  // namespace
}  // namespace zelk::json
