/*
 * Checks the bodies build_chat_request makes, without sending them. The earlier tests go through
 * body_of, which builds and parses, and look at single JSON fields. The later two keep the raw
 * text and compare it with dump_request_json of a reference tree, because there the key order,
 * escaping and number format must match as well.
 */
#include "provider/request.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zelk::provider {
namespace {

using nlohmann::json;

// The arguments are taken as text, as a request carries them, so a test can also pass text that is
// not JSON.
json call(const std::string& id, const std::string& args) {
  return json{
      {"id", id}, {"type", "function"}, {"function", {{"name", "read"}, {"arguments", args}}}};
}

json body_of(ProviderKind kind, const ChatCompletionRequest& r) {
  auto config = ProviderConfig::create(kind, "m");
  config.base_url = "http://127.0.0.1:9/v1";
  config.api_key = "k";
  auto built = build_chat_request(config, r);
  EXPECT_TRUE(built);
  return json::parse(built->body);
}

TEST(ChatRequest, AnthropicWalkMergesToolResultsAndLiftsSystemTexts) {
  ChatCompletionRequest r;
  r.model = "m";
  // Three system texts, a question, a turn with two calls, their results, and two messages without
  // text. The walk turns the nine of them into three messages: the question, the assistant turn,
  // and one user message holding both results.
  r.messages = {{"system", "a", {}, {}, {}},
                {"system", "  ", {}, {}, {}},
                {"system", "b", {}, {}, {}},
                {"user", "q", {}, {}, {}},
                {"assistant",
                 "let me look",
                 {},
                 {},
                 std::vector<json>{call("c1", R"({"p":1})"), call("c2", "not json")}},
                {"tool", "r1", "c1", {}, {}},
                {"tool", "r2", "c2", {}, {}},
                {"user", std::nullopt, {}, {}, {}},
                {"assistant", "", {}, {}, {}}};
  r.tools = make_tool_list(std::vector<json>{
      json{{"type", "function"}, {"function", {{"name", "read"}, {"parameters", json::object()}}}},
      json{{"name", "already"}}});
  auto body = body_of(ProviderKind::Anthropic, r);
  // The blank system text is skipped, so it leaves no extra gap between "a" and "b".
  EXPECT_EQ(body["system"], "a\n\nb");
  // The request sets no limit; 4096 is what the builder fills in for this kind.
  EXPECT_EQ(body["max_tokens"], 4096);
  const auto& m = body["messages"];
  // The trailing assistant message with empty text adds no message of its own, otherwise there
  // would be four.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1]["role"], "assistant");
  ASSERT_EQ(m[1]["content"].size(), 3u);
  EXPECT_EQ(m[1]["content"][1]["input"], json({{"p", 1}}));
  // Arguments that do not parse, here "not json", become an empty object, so the call keeps its
  // place and its result still has something to answer.
  EXPECT_EQ(m[1]["content"][2]["input"], json::object());
  // The user message without text follows the results and joins them as an empty text block.
  EXPECT_EQ(m[2]["content"],
            json::parse(R"([{"content":"r1","tool_use_id":"c1","type":"tool_result"},
      {"content":"r2","tool_use_id":"c2","type":"tool_result"},{"text":"","type":"text"}])"));
  // A tool in the `function` wrapper is unwrapped, its `parameters` renamed to `input_schema` and
  // a missing description written as null. An entry without the wrapper passes unchanged.
  EXPECT_EQ(
      body["tools"],
      json::parse(R"([{"description":null,"input_schema":{},"name":"read"},{"name":"already"}])"));
}

TEST(ChatRequest, OpenAiBodyLeavesAbsentFieldsOutAndWritesNonFiniteTemperatureAsNull) {
  ChatCompletionRequest r;
  r.model = "m";
  r.stream = false;
  r.tools = make_tool_list({});
  r.temperature = std::numeric_limits<double>::infinity();
  auto body = body_of(ProviderKind::OpenAI, r);
  // `stream` is true although the request says false: this builder makes streaming bodies. JSON
  // has no infinity, hence the null. An empty tool list is still written as `[]`; a null list
  // pointer is what leaves the key out.
  EXPECT_EQ(body,
            json::parse(
                R"({"messages":[],"model":"m","stream":true,"stream_options":{"include_usage":true},
      "temperature":null,"tools":[]})"));
}

TEST(ChatRequest, AToolResultWhoseCallIsNotInTheRequestGoesAsAssistantText) {
  ChatCompletionRequest r;
  r.model = "m";
  r.messages = {{"user", "q", {}, {}, {}},
                {"assistant", "calling", {}, {}, {}},  // stored without its calls
                {"tool", "output", "lost", "read", {}},
                {"assistant", {}, {}, {}, std::vector<json>{call("kept", "{}")}},
                {"tool", "fine", "kept", {}, {}}};
  // Calls are matched by id: "lost" appears in no call, so its result turns into assistant text
  // without id or name, while "kept" is called at index 3 and stays a tool message at 4.
  auto body = body_of(ProviderKind::OpenAI, r);
  EXPECT_EQ(body["messages"][2], json({{"role", "assistant"}, {"content", "output"}}));
  EXPECT_EQ(body["messages"][4]["role"], "tool");
  // As assistant text the orphan joins the "calling" message before it and becomes that message's
  // second block.
  auto anthropic = body_of(ProviderKind::Anthropic, r);
  EXPECT_EQ(anthropic["messages"][1]["content"][1], json({{"type", "text"}, {"text", "output"}}));
}

// The list's text is made once and set into each body: every body must read exactly as if the
// list had been written with it.
TEST(ChatRequest, ABodyCarriesTheToolListTextAsWritingTheListInPlaceWould) {
  const std::vector<json> entries{json{{"type", "function"},
                                       {"function",
                                        {{"name", "read"},
                                         {"description", "bad \xff byte, caf\xc3\xa9"},
                                         {"parameters", {{"type", "object"}}}}}},
                                  json{{"type", "function"}, {"function", {{"name", "write"}}}}};
  // One list serves both kinds, so it must be able to give its entries in the OpenAI form and in
  // the Anthropic form.
  const auto list = make_tool_list(entries);
  for (ProviderKind kind : {ProviderKind::OpenAI, ProviderKind::Anthropic}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ChatCompletionRequest r;
    r.model = "m";
    r.messages = {{"system", "s", {}, {}, {}}, {"user", "q", {}, {}, {}}};
    r.temperature = 0.7;
    r.max_tokens = 100;
    r.tools = list;
    auto config = ProviderConfig::create(kind, "m");
    config.api_key = "k";
    auto built = build_chat_request(config, r);
    ASSERT_TRUE(built);
    const json body = json::parse(built->body);
    // Parsing and dumping again must give the same bytes, which fails if the inserted list text
    // differs in key order, spacing or escaping from the rest of the body.
    EXPECT_EQ(built->body, dump_request_json(body));
    const json expected_tools = kind == ProviderKind::Anthropic
                                    ? json(to_anthropic_tool_definitions(entries))
                                    : json(entries);
    // The expected list goes through a dump and a parse first because its description holds a raw
    // 0xFF byte, which cannot come back unchanged from parsed JSON text.
    EXPECT_EQ(json::parse(dump_request_json(expected_tools)), body["tools"]);
    r.tools = nullptr;
    const json without = json::parse(build_chat_request(config, r)->body);
    EXPECT_FALSE(without.contains("tools"));
    // Putting the list back into a body built without it must restore the full body, so adding
    // tools changes no other field.
    json with = without;
    with["tools"] = body["tools"];
    EXPECT_EQ(with, body);
  }
}

// The OpenAI body is written straight into its text: it must read byte for byte as the dump of
// the request's tree did, the orphan tool results answered as text first.
TEST(ChatRequest, OpenAiBodyTextIsTheDumpOfTheRequestTree) {
  const auto tools = make_tool_list(std::vector<json>{
      json{{"type", "function"}, {"function", {{"name", "read"}, {"description", "r\"\n"}}}}});
  // Mixes what a direct writer could get wrong: control characters, invalid bytes, absent content,
  // an absent call id and a call entry of unknown shape. "c2" is used twice to show that order
  // counts: the result before the call is an orphan, the one after it is not.
  const std::vector<ChatRequestMessage> conversation = {
      {"system", "rules \u00e9\t\x01", {}, {}, {}},
      {"user", "bad \xff\xfe bytes and \xc3", {}, {}, {}},
      {"assistant", std::nullopt, {}, {}, std::vector<json>{call("c1", R"({"p":"a\\b"})")}},
      {"tool", "out", "c1", "read", {}},
      {"tool", "early", "c2", {}, {}},  // its call comes later: answered as text
      {"assistant", "", {}, {}, std::vector<json>{call("c2", "{}"), json{{"odd", 1}}}},
      {"tool", "late", "c2", {}, {}},
      {"tool", std::nullopt, std::nullopt, {}, {}},
      {"user", std::nullopt, {}, {}, {}}};
  struct Case {
    const char* name;
    std::vector<ChatRequestMessage> messages;
    std::optional<double> temperature;
    std::optional<std::uint32_t> max_tokens;
    std::optional<bool> stream;
    std::shared_ptr<const ToolList> tools;
  };
  // Absent and zero are different: a `max_tokens` of 0 is a set value, while nullopt is absent.
  // The temperatures cover an ordinary fraction, a value that is not a number and a tiny negative
  // one.
  const Case cases[] = {
      {"everything", conversation, 0.7, 4096, true, tools},
      {"no tools", conversation, 0.7, 4096, true, nullptr},
      {"empty tool list", conversation, std::nullopt, std::nullopt, std::nullopt,
       make_tool_list({})},
      {"nothing but the model", {}, std::nullopt, std::nullopt, false, nullptr},
      {"not a number", {{"user", "q", {}, {}, {}}}, std::nan(""), 0, false, tools},
      {"negative and tiny", {{"user", "q", {}, {}, {}}}, -1e-300, 1, std::nullopt, tools},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatCompletionRequest r;
    // This differs from the "m" in the config, so the body must take its model from the request.
    // The name also ends in a cut-off character.
    r.model = "gpt \xe2\x82";
    r.messages = c.messages;
    r.temperature = c.temperature;
    r.max_tokens = c.max_tokens;
    r.stream = c.stream;
    r.tools = c.tools;
    auto config = ProviderConfig::create(ProviderKind::OpenAI, "m");
    config.api_key = "k";
    auto built = build_chat_request(config, r);
    ASSERT_TRUE(built);

    ChatCompletionRequest answered = r;
    // The reference tree needs the orphans answered before it is written; otherwise "early" would
    // stay a tool message there and the texts would differ. The work is done on a copy, so the
    // built request is unaffected.
    answered.messages = answer_orphan_tool_results(std::move(answered.messages));
    json tree = write_chat_completion_request(answered);
    // Set whatever the case asked for, since the built body streams even when `stream` is false or
    // absent.
    tree["stream"] = true;
    tree["stream_options"] = json{{"include_usage", true}};
    EXPECT_EQ(built->body, dump_request_json(tree));
  }
}

}  // namespace
}  // namespace zelk::provider
