#include "membership/judge_eval.h"

#include <gtest/gtest.h>

#include "json/text_parser.h"

namespace zelk::membership {
namespace {

std::string argument_error(std::string_view marker) {
  auto request = read_judge_arguments(marker);
  return request ? "read" : request.error();
}

TEST(JudgeArguments, StateAndQuestionsAreChecked) {
  const struct {
    std::string_view marker;
    std::string_view error;
  } cases[] = {
      {"not json", "judge envelope not valid JSON"},
      {R"({"__zelk_judge_eval":true})", "missing or empty 'state'"},
      {R"({"__zelk_judge_eval":true,"args":{"state":"  ","questions":{}}})",
       "missing or empty 'state'"},
      {R"({"args":{"state":3,"questions":{}}})", "missing or empty 'state'"},
      {R"({"args":{"state":"work"}})", "missing or empty 'questions' object"},
      {R"({"args":{"state":"work","questions":["q"]}})", "missing or empty 'questions' object"},
      {R"({"args":"state"})", "missing or empty 'state'"},
      {R"([1])", "missing or empty 'state'"},
      {R"({"args":{"state":"work","questions":{}}})", "read"},
  };
  for (const auto& c : cases) EXPECT_EQ(argument_error(c.marker), c.error) << c.marker;
}

TEST(JudgeArguments, RequestBodyKeepsStateUntrimmedAndDefaultsTheModel) {
  auto request = read_judge_arguments(
      R"({"__zelk_judge_eval":true,"args":{"state":"  done?  ","questions":{"q1":{"text":"ok?"}}}})");
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(
      json::dump_compact(judge_request_body(*request)),
      R"({"model":"vantorix-systemone-1","questions":{"q1":{"text":"ok?"}},"state":"  done?  "})");
  request = read_judge_arguments(R"({"args":{"state":"s","questions":{},"model":"judge-x"}})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->model, "judge-x");
}

TEST(JudgeResponse, RendersWhatTheAnswersHold) {
  auto response = read_judge_response(
      R"({"answers":{"q2":{"type":"mc"},"q1":{"noul":1,"choice":"是","score":0.75,)"
      R"("confidence":0.5,"probabilities":{"yes":0.75,"no":0.25},"legend":{"yes":"是"},)"
      R"("type":"binary","extra":true}},"model":"judge-2","usage":{"input_tokens":12},"id":"r"})");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(render_judge_result(*response),
            R"({"usage":{"input_tokens":12,"output_tokens":0},"zelk_judge_eval":{"answers":{)"
            R"("q1":{"choice":"是","confidence":0.5,"legend":{"yes":"是"},"noul":1.0,)"
            R"("probabilities":{"no":0.25,"yes":0.75},"score":0.75},"q2":{}},"model":"judge-2"}})");

  response = read_judge_response(R"({})");
  ASSERT_TRUE(response);
  EXPECT_EQ(render_judge_result(*response),
            R"({"zelk_judge_eval":{"answers":{},"model":"vantorix-systemone-1"}})");
  response = read_judge_response(R"({"model":null,"usage":null,"answers":{"q":{"noul":null}}})");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(render_judge_result(*response),
            R"({"zelk_judge_eval":{"answers":{"q":{}},"model":"vantorix-systemone-1"}})");
}

TEST(JudgeResponse, DecodingErrors) {
  const struct {
    std::string_view body;
    std::string_view error;
  } cases[] = {
      {R"({"model":"a","model":"b"})", "duplicate field `model`"},
      {R"({"answers":{"q":{"score":1,"score":2}}})", "duplicate field `score`"},
      {R"({"usage":{"input_tokens":1,"input_tokens":1}})", "duplicate field `input_tokens`"},
      {R"({"answers":{"q":{"score":"high"}}})", "invalid type: string \"high\", expected f64"},
      {R"({"answers":{"q":{"probabilities":{"yes":"1"}}}})",
       "invalid type: string \"1\", expected f64"},
      {R"({"answers":{"q":null}})", "invalid type: null, expected struct Answer"},
      {R"({"answers":null})", "invalid type: null, expected a map"},
      {R"({"usage":{"output_tokens":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"model":5})", "invalid type: integer `5`, expected a string"},
      {R"("text")", "invalid type: string \"text\", expected struct JudgeResponse"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto response = read_judge_response(c.body);
    ASSERT_FALSE(response) << c.body;
    EXPECT_EQ(response.error(), c.error) << c.body;
  }
  // Keys repeated where the response holds a map, not a record, keep the last value.
  auto response =
      read_judge_response(R"({"answers":{"q":{},"q":{"choice":"b"}},"x":{"a":1,"a":2}})");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->answers.at("q").choice, "b");
}

TEST(JudgeErrorPayload, CountsAsAFailedCall) {
  const std::string payload = judge_eval_error_payload("judge rate limited; retrying next turn");
  EXPECT_EQ(payload, R"({"zelk_judge_eval":{"error":"judge rate limited; retrying next turn"}})");
  EXPECT_NE(payload.find("\"error\":"), std::string::npos);
}

}  // namespace
}  // namespace zelk::membership
