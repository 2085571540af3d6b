/*
 * Checks reading and writing of the scout digest and of its candidate, source and path hint
 * records. Text is parsed to a JSON value, a reader returns a record or an error, and a writer's
 * dump is compared byte for byte. Two sets of defaults are kept apart: those of a newly made
 * digest and those used for keys missing from the input. Errors in nested records come out through
 * the digest reader with their own wording.
 */
#include "conversation/scout_digest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "support/json_fixture.h"

namespace zelk::conversation {
namespace {

using Json = nlohmann::json;

// Returns `read` if the digest could be read, so the error table can also hold an input that
// succeeds.
std::string digest_error(std::string_view text) {
  return zelk::testing::read_outcome(scout_digest_from_value, text);
}

// A new digest has version 0 and empty quality and confidence, whereas reading `{}` gives version
// 1, `heuristic` and `medium`. Merging the two sets of defaults would break this test or the next.
TEST(ScoutDigest, NewDigestIsWrittenWithVersionZeroAndEmptyTexts) {
  EXPECT_EQ(zelk::json::dump_compact(write_scout_digest(DuvuvEvediz{})),
            R"({"candidates":[],"confidence":"","goal":null,"notes":[],"open_questions":[],)"
            R"("parse_quality":"","paths":[],"risks":[],"schema_version":0,"source":"",)"
            R"("sources":[],"updated_at":"","verify_hints":[]})");
}

TEST(ScoutDigest, AbsentKeysTakeTheReadingDefaults) {
  // An empty array is accepted just like an empty object, because each digest field has a default
  // for reading.
  for (std::string_view text : {"{}", "[]"}) {
    auto digest = scout_digest_from_value(zelk::testing::parse_json(text));
    ASSERT_TRUE(digest) << digest.error();
    DuvuvEvediz expected;
    expected.schema_version = 1;
    expected.parse_quality = "heuristic";
    expected.confidence = "medium";
    EXPECT_EQ(*digest, expected) << text;
  }
}

TEST(ScoutDigest, ReadsAndWritesEveryFieldByteForByte) {
  // The keys are already in sorted order at each level and there is no spare whitespace. Without
  // that, the dump could not equal the input text.
  const std::string text =
      R"({"candidates":[{"confidence":"high","disposition_hint":"修复","id":"c1","paths":["src/a.rs"],"summary":"缓存失效 · stale"}],)"
      R"("confidence":"low","goal":"让测试通过","notes":["n1"],"open_questions":["为什么？"],)"
      R"("parse_quality":"structured","paths":[{"confidence":null,"path":"src/ä.rs","reason":"入口"}],)"
      R"("risks":["r"],"schema_version":3,"source":"web_search",)"
      R"("sources":[{"snippet":null,"title":"文档","url":"https://example.invalid/ü"}],)"
      R"("updated_at":"2025-01-02T03:04:05.123+00:00","verify_hints":["cargo test"]})";
  auto digest = scout_digest_from_value(zelk::testing::parse_json(text));
  ASSERT_TRUE(digest) << digest.error();
  EXPECT_EQ(digest->goal, "让测试通过");
  EXPECT_EQ(digest->candidates.at(0).summary, "缓存失效 · stale");
  EXPECT_EQ(zelk::json::dump_compact(write_scout_digest(*digest)), text);
}

TEST(ScoutDigest, RecordsHaveTheirOwnDefaultsAndArrayForms) {
  // Position 1 is the id and position 2 the summary. The three elements left off take their
  // defaults: confidence becomes `medium`, while paths and hint stay unset.
  auto candidate = scout_candidate_from_value(zelk::testing::parse_json(R"([null,"found it"])"));
  ASSERT_TRUE(candidate) << candidate.error();
  EXPECT_EQ(
      zelk::json::dump_compact(write_scout_candidate(*candidate)),
      R"({"confidence":"medium","disposition_hint":null,"id":null,"paths":null,"summary":"found it"})");

  // An empty list and null are different values for `paths`: the first is written back as `[]`,
  // the second leaves the optional unset.
  candidate = scout_candidate_from_value(zelk::testing::parse_json(R"({"summary":"s","paths":[]})"));
  ASSERT_TRUE(candidate);
  EXPECT_EQ(write_scout_candidate(*candidate)["paths"], Json::array());
  candidate = scout_candidate_from_value(zelk::testing::parse_json(R"({"summary":"s","paths":null})"));
  ASSERT_TRUE(candidate);
  EXPECT_EQ(candidate->paths, std::nullopt);

  auto source = scout_source_from_value(zelk::testing::parse_json(R"(["t","https://x.invalid"])"));
  ASSERT_TRUE(source);
  EXPECT_EQ(zelk::json::dump_compact(write_scout_source(*source)),
            R"({"snippet":null,"title":"t","url":"https://x.invalid"})");

  auto hint = scout_path_hint_from_value(zelk::testing::parse_json(R"({"path":"a.rs","reason":"why"})"));
  ASSERT_TRUE(hint);
  EXPECT_EQ(zelk::json::dump_compact(write_scout_path_hint(*hint)),
            R"({"confidence":null,"path":"a.rs","reason":"why"})");
}

TEST(ScoutDigest, ReaderErrors) {
  const struct {
    std::string_view input;
    std::string_view error;
  } cases[] = {
      {R"({"candidates":[{"summary":"a"},{"id":"x"}]})", "missing field `summary`"},
      {R"({"candidates":[{"summary":"a","confidence":null}]})",
       "invalid type: null, expected a string"},
      {R"({"paths":null})", "invalid type: null, expected a sequence"},
      {R"({"paths":[[]]})", "invalid length 0, expected struct ScoutPathHint with 3 elements"},
      {R"({"sources":[{"title":"t"}]})", "missing field `url`"},
      {R"({"sources":[["t"]]})", "invalid length 1, expected struct ScoutSource with 3 elements"},
      {R"({"candidates":[[null]]})",
       "invalid length 1, expected struct ScoutCandidate with 5 elements"},
      {R"({"schema_version":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"schema_version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"schema_version":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"notes":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"([1,null,[],[],[],[],[],[],[],"q","c","u","s","extra"])",
       "invalid length 14, expected fewer elements in array"},
      {R"("digest")", "invalid type: string \"digest\", expected struct DuvuvEvediz"},
      {R"({"goal":null,"unknown":{"deep":[1,2]}})", "read"},
  };
  for (const auto& c : cases) EXPECT_EQ(digest_error(c.input), c.error) << c.input;
}

TEST(ScoutDigest, UnknownKeysAreDroppedOnWrite) {
  auto digest = scout_digest_from_value(zelk::testing::parse_json(R"({"extra":1,"goal":"g"})"));
  ASSERT_TRUE(digest);
  const Json written = write_scout_digest(*digest);
  EXPECT_FALSE(written.contains("extra"));
  EXPECT_EQ(written["goal"], "g");
}

// Object and array elements may be mixed in one list. One bad element makes the whole result an
// error, with no partial list returned.
TEST(ScoutDigest, SourceListReaderStopsAtTheFirstBadElement) {
  auto sources = scout_sources_from_value(zelk::testing::parse_json(R"([{"title":"a","url":"u1"},["b","u2","s"]])"));
  ASSERT_TRUE(sources) << sources.error();
  ASSERT_EQ(sources->size(), 2u);
  EXPECT_EQ(sources->at(1).snippet, "s");
  EXPECT_EQ(scout_sources_from_value(zelk::testing::parse_json(R"([{"title":"a"}])")).error(), "missing field `url`");
  EXPECT_EQ(scout_sources_from_value(zelk::testing::parse_json(R"({"title":"a"})")).error(),
            "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace zelk::conversation
