#include "provider/request.h"

#include <gtest/gtest.h>

namespace zelk::provider {
namespace {

using nlohmann::json;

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
  EXPECT_EQ(body["system"], "a\n\nb");
  EXPECT_EQ(body["max_tokens"], 4096);
  const auto& m = body["messages"];
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1]["role"], "assistant");
  ASSERT_EQ(m[1]["content"].size(), 3u);
  EXPECT_EQ(m[1]["content"][1]["input"], json({{"p", 1}}));
  EXPECT_EQ(m[1]["content"][2]["input"], json::object());
  EXPECT_EQ(m[2]["content"],
            json::parse(R"([{"content":"r1","tool_use_id":"c1","type":"tool_result"},
      {"content":"r2","tool_use_id":"c2","type":"tool_result"},{"text":"","type":"text"}])"));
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
  auto body = body_of(ProviderKind::OpenAI, r);
  EXPECT_EQ(body["messages"][2], json({{"role", "assistant"}, {"content", "output"}}));
  EXPECT_EQ(body["messages"][4]["role"], "tool");
  auto anthropic = body_of(ProviderKind::Anthropic, r);
  EXPECT_EQ(anthropic["messages"][1]["content"][1], json({{"type", "text"}, {"text", "output"}}));
}

// The list's text is made once and set into each body: every body must read exactly as if the
// list had been written with it.
TEST(ChatRequest, ABodyCarriesTheToolListTextAsWritingTheListInPlaceWould) {
  const auto list = make_tool_list(
      std::vector<json>{json{{"type", "function"},
                             {"function",
                              {{"name", "read"},
                               {"description", "bad \xff byte, caf\xc3\xa9"},
                               {"parameters", {{"type", "object"}}}}}},
                        json{{"type", "function"}, {"function", {{"name", "write"}}}}});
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
    EXPECT_EQ(built->body, dump_request_json(body));
    const json expected_tools = kind == ProviderKind::Anthropic
                                    ? json(to_anthropic_tool_definitions(list->entries))
                                    : json(list->entries);
    EXPECT_EQ(json::parse(dump_request_json(expected_tools)), body["tools"]);
    r.tools = nullptr;
    const json without = json::parse(build_chat_request(config, r)->body);
    EXPECT_FALSE(without.contains("tools"));
    json with = without;
    with["tools"] = body["tools"];
    EXPECT_EQ(with, body);
  }
}

}  // namespace
}  // namespace zelk::provider
