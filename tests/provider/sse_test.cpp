/*
 * Checks how one line of a provider's event stream becomes a delta, a Done marker or nothing, in
 * both the OpenAI and the Anthropic vocabulary. The boolean passed to parse_sse_event picks the
 * vocabulary, true meaning Anthropic. Lines that should carry data go through a helper that
 * unwraps the delta, while lines that should give nothing call the parser directly. parse_usage is
 * also tested on its own, on plain JSON values. The last test holds the parser to the answers of
 * openai_event on a parsed nlohmann tree, so a change to what one of them accepts has to be made
 * in the other too.
 */
#include "provider/sse.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace zelk::provider {
namespace {

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns one. A line that gives no delta is reported with its text, and the empty delta
// returned keeps the caller's next checks from reading an empty optional or the wrong alternative.
StreamDelta delta(bool anthropic, std::string_view line) {
  auto event = parse_sse_event(anthropic, line);
  EXPECT_TRUE(event && std::holds_alternative<StreamDelta>(*event)) << line;
  if (!event || !std::holds_alternative<StreamDelta>(*event)) return {};
  return std::get<StreamDelta>(*event);
}

TEST(ParseSse, DoneMarkersAndLinesThatGiveNothing) {
  // The space after the colon is optional, and blanks around the marker, as well as the "\r" left
  // over from a CRLF line end, must not hide it.
  for (const char* line : {"data: [DONE]", "data:[DONE]", "  data:   [DONE]  \r"}) {
    auto e = parse_sse_event(false, line);
    ASSERT_TRUE(e) << line;
    EXPECT_TRUE(std::holds_alternative<StreamDone>(*e));
  }
  EXPECT_TRUE(std::holds_alternative<StreamDone>(
      *parse_sse_event(true, R"(data: {"type":"message_stop"})")));
  // Without the "data:" prefix even "[DONE]" means nothing. Broken JSON is passed over rather than
  // reported, empty content makes no delta, and a usage object without "choices" is not taken as
  // an OpenAI chunk.
  for (const char* line :
       {"[DONE]", "", "\r", ": ping", "event: message_start", "id: 4", "retry: 10",
        "data: {not json", R"(data: {"choices":[{"delta":{"content":""}}]})",
        R"(data: {"usage":{"prompt_tokens":1}})", R"(data: {"type":"message_start"})"}) {
    EXPECT_FALSE(parse_sse_event(false, line)) << line;
  }
  // The vocabulary follows the flag and is not guessed from the payload, so an OpenAI chunk read
  // as Anthropic gives nothing. The start of a text block gives nothing either, as it holds no
  // text yet.
  EXPECT_FALSE(parse_sse_event(true, R"(data: {"choices":[{"delta":{"content":"x"}}]})"));
  EXPECT_FALSE(parse_sse_event(
      true, R"(data: {"type":"content_block_start","content_block":{"type":"text"}})"));
}

TEST(ParseSse, OpenAiDeltasReasoningUsageAndToolFragmentsWithTheirIndex) {
  // Two choices are sent and the first alone is read, so "no" must not show up in the content. A
  // null finish_reason counts as absent.
  auto d = delta(
      false,
      R"(data: {"choices":[{"delta":{"content":"hi","reasoning_content":"r"},"finish_reason":null},{"delta":{"content":"no"}}]})");
  EXPECT_EQ(d.content, "hi");
  EXPECT_EQ(d.reasoning, "r");
  EXPECT_FALSE(d.finish_reason);
  EXPECT_EQ(delta(false, R"(data: {"choices":[{"delta":{"reasoning":"think"}}]})").reasoning,
            "think");
  // "reasoning_content" wins over "reasoning" by being present, even when it is null. The "x" is
  // therefore not used as a fallback, and with nothing else in the chunk there is no event.
  EXPECT_FALSE(parse_sse_event(
      false, R"(data: {"choices":[{"delta":{"reasoning_content":null,"reasoning":"x"}}]})"));
  EXPECT_EQ(
      delta(false, R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})").finish_reason,
      "stop");
  // Usage can come in a chunk whose choices array is empty, so an empty array must not end the
  // reading early.
  auto usage =
      delta(false, R"(data: {"choices":[],"usage":{"prompt_tokens":10,"completion_tokens":5}})");
  EXPECT_EQ(usage.usage, (TokenUsage{10, 5}));

  // Four fragments go in and three come out: index 2 has neither id nor function and is dropped.
  // Position in the vector and index then differ, as entry 2 holds index 3, so fragments have to
  // be joined by index. Arguments sent as an object become their JSON text, {"k":1}.
  auto calls = delta(false, R"(data: {"choices":[{"delta":{"tool_calls":[
      {"index":0,"id":"a","function":{"name":"read","arguments":"{\"p\""}},
      {"index":1,"function":{"arguments":{"k":1}}},
      {"index":2},
      {"index":3,"id":"only"}]}}]})");
  ASSERT_TRUE(calls.tool_calls);
  ASSERT_EQ(calls.tool_calls->size(), 3u);
  EXPECT_EQ((*calls.tool_calls)[0], (ToolCall{"a", "function", "read", "{\"p\"", 0}));
  EXPECT_EQ((*calls.tool_calls)[1], (ToolCall{"", "function", "", R"({"k":1})", 1}));
  EXPECT_EQ((*calls.tool_calls)[2], (ToolCall{"only", "function", "", "", 3}));
}

TEST(ParseSse, AnthropicVocabulary) {
  // Anthropic reports input tokens at the start of the message and output tokens near its end. The
  // count that an event leaves out stays nullopt, which keeps it apart from a real zero.
  EXPECT_EQ(
      delta(true, R"(data: {"type":"message_start","message":{"usage":{"input_tokens":7}}})").usage,
      (TokenUsage{7, std::nullopt}));
  auto stop = delta(
      true,
      R"(data: {"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":12}})");
  EXPECT_EQ(stop.finish_reason, "tool_use");
  EXPECT_EQ(stop.usage, (TokenUsage{std::nullopt, 12}));
  EXPECT_EQ(
      delta(
          true,
          R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"t"}})")
          .content,
      "t");
  EXPECT_EQ(
      delta(
          true,
          R"(data: {"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"th"}})")
          .reasoning,
      "th");
  // The start of a tool block brings the id and name with empty arguments. Later pieces bring
  // argument text without id or name, so the index, 2 here, is what ties them together.
  auto start = delta(
      true,
      R"(data: {"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"tu","name":"grep"}})");
  EXPECT_EQ(start.tool_calls, (std::vector<ToolCall>{{"tu", "function", "grep", "", 2}}));
  // An empty piece of arguments still gives a fragment, unlike empty OpenAI content, which gives
  // no event.
  auto piece = delta(
      true,
      R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":""}})");
  EXPECT_EQ(piece.tool_calls, (std::vector<ToolCall>{{"", "function", "", "", 2}}));
  EXPECT_FALSE(parse_sse_event(true, R"(data: {"type":"ping"})"));
  EXPECT_FALSE(parse_sse_event(true, R"(data: {"type":"content_block_stop","index":0})"));
  EXPECT_FALSE(parse_sse_event(true, R"(data: {"type":"message_delta"})"));
}

TEST(ParseUsage, TakesOnlyNonNegativeIntegersAndNoFallbackWhenTheFirstKeyExists) {
  // prompt_tokens exists, so input_tokens is not consulted even though -1 is no valid count.
  // Neither half is then known, and the result is nullopt rather than a usage with two empty
  // halves.
  EXPECT_FALSE(parse_usage(nlohmann::json{{"prompt_tokens", -1}, {"input_tokens", 3}}));
  EXPECT_FALSE(parse_usage(nlohmann::json{{"prompt_tokens", 1.5}}));
  EXPECT_EQ(parse_usage(nlohmann::json{{"input_tokens", 3}, {"output_tokens", 4}}),
            (TokenUsage{3, 4}));
  EXPECT_FALSE(parse_usage(nlohmann::json::array()));
}

// Lines read without a tree answer what reading them as a tree answers.
TEST(ParseSse, OpenAiLinesReadStraightAnswerWhatTheTreeAnswers) {
  // The texts aim at places where reading straight through could part from a tree: repeated keys,
  // wrong types, nested look-alikes, escapes, and bad syntax found after usable content. With
  // "content":"first","content":"last" the tree keeps the last value, so a reader that settled on
  // the first would fail here.
  const char* const texts[] = {
      R"({"choices":[{"delta":{"content":"tok "}}]})",
      R"({"choices":[{"index":0,"delta":{"content":"a\"\\\n\u00e9\ud83c\udf89"},"finish_reason":null}]})",
      R"({"choices":[{"delta":{"content":""}}]})",
      R"({"choices":[{"delta":{},"finish_reason":"stop"}]})",
      R"({"choices":[{"delta":{"content":5},"finish_reason":7}]})",
      R"({"choices":[{"delta":{"content":["x"],"reasoning":{"a":1}}}]})",
      R"({"choices":[{"delta":{"reasoning_content":"r","reasoning":"s"}}]})",
      R"({"choices":[{"delta":{"reasoning_content":null,"reasoning":"s"}}]})",
      R"({"choices":[{"delta":{"reasoning":"s"}}]})",
      R"({"choices":[{"delta":{"content":"first","content":"last"}}]})",
      R"({"choices":[{"delta":{"content":"first","content":null}}]})",
      R"({"choices":[{"delta":{"content":"x"},"delta":{"reasoning":"y"}}]})",
      R"({"choices":[{"delta":{"content":"x"},"delta":"flat"}]})",
      R"({"choices":[{"delta":"text","finish_reason":"stop"}]})",
      R"({"choices":[["not an object"]]})",
      R"({"choices":["x",{"delta":{"content":"second"}}]})",
      R"({"choices":[{"delta":{"content":"one"}},{"delta":{"content":"two"}}]})",
      R"({"choices":[{"delta":{"content":"x"}}],"choices":[]})",
      R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":4}})",
      R"({"choices":[],"usage":{"input_tokens":3,"output_tokens":4}})",
      R"({"choices":[],"usage":{"prompt_tokens":"3","input_tokens":5}})",
      R"({"choices":[],"usage":{"prompt_tokens":-1,"completion_tokens":1.5}})",
      R"({"choices":[],"usage":{"prompt_tokens":-0,"completion_tokens":18446744073709551615}})",
      R"({"choices":[],"usage":{"prompt_tokens":1},"usage":{"output_tokens":2}})",
      R"({"choices":[],"usage":{"prompt_tokens":1},"usage":[1]})",
      R"({"choices":[],"usage":7})",
      R"({"choices":[]})",
      R"({"choices":{"delta":{"content":"x"}}})",
      R"({"choices":null,"usage":{"prompt_tokens":1}})",
      R"({"usage":{"prompt_tokens":1}})",
      R"({"other":{"choices":[{"delta":{"content":"nested"}}]},"choices":[{"delta":{"content":"top"}}]})",
      R"({"choices":[{"delta":{"content":"x","extra":{"content":"deep","a":[{"content":"y"}]}}}]})",
      R"([{"choices":[{"delta":{"content":"x"}}]}])",
      R"("a string")",
      R"(17)",
      R"({"choices":[{"delta":{"content":"x"}}]} trailing)",
      R"({"choices":[{"delta":{"content":"x"}})",
      R"({"choices":[{"delta":{"content":"x","tool_calls":[{"index":0,"id":"c","function":{"name":"f","arguments":"{}"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":null,"content":"x"}}]})",
      "{\"choices\":[{\"delta\":{\"content\":\"\xff\"}}]}",
      "",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // With exceptions turned off, bad input gives a discarded value, which is mapped to nullopt.
    // Trailing text, a missing bracket, the lone 0xFF byte and the empty text all take this path,
    // so content seen before the error must not be handed on.
    const nlohmann::json tree = nlohmann::json::parse(text, nullptr, false);
    const auto expected = tree.is_discarded() ? std::nullopt : openai_event(tree);
    // Compares whole optionals, so it also fails when one side answers and the other stays silent.
    EXPECT_EQ(parse_sse_event(false, "data: " + std::string(text)), expected);
  }
}

}  // namespace
}  // namespace zelk::provider
