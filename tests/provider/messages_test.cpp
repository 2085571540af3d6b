/*
 * Follows messages from creation through storage to the request a provider receives. The first
 * tests check single messages as JSON; the last two write a conversation to its stored form, read
 * it back, convert it with history_to_request_messages and inspect the body the fake provider got.
 * The recurring subject is the tool result: it goes out as one when its call is in the same
 * request, and as assistant text when the call was lost in storage.
 */
#include "provider/messages.h"

#include <gtest/gtest.h>

#include "provider/complete.h"
#include "provider_fixture.h"
#include "text/rfc3339.h"

namespace zelk::provider {
namespace {

using conversation::Message;
using conversation::Role;
using nlohmann::json;
using testing::FakeProvider;
using testing::ProviderScript;

json written(const ChatRequestMessage& m) {
  return write_chat_request_message(m);
}

TEST(Messages, RoleTextsAndNewMessagesStampedNow) {
  EXPECT_EQ(role_as_str(Role::User), "user");
  EXPECT_EQ(role_as_str(Role::Assistant), "assistant");
  EXPECT_EQ(role_as_str(Role::System), "system");
  EXPECT_EQ(role_as_str(Role::Tool), "tool");

  // The clock is read on both sides of the two constructors, so each stamp must lie between the
  // readings, ends included. A stamp cut to a coarser unit than now_utc gives could parse to a
  // time earlier than `before` and fail.
  auto before = text::now_utc();
  Message m = new_message("m1", Role::Assistant, "hi");
  Message t = new_tool_message("m2", "call_1", "zelk_read_file", "{\"ok\":true}");
  auto after = text::now_utc();

  EXPECT_EQ(m.id, "m1");
  EXPECT_EQ(m.role, Role::Assistant);
  EXPECT_EQ(m.content, "hi");
  // The fields must be unset, not merely empty: an empty string does not compare equal to nullopt.
  EXPECT_EQ(m.tool_call_id, std::nullopt);
  EXPECT_EQ(m.tool_name, std::nullopt);
  EXPECT_EQ(t.role, Role::Tool);
  EXPECT_EQ(t.tool_call_id, "call_1");
  EXPECT_EQ(t.tool_name, "zelk_read_file");
  EXPECT_EQ(t.content, "{\"ok\":true}");
  for (const auto& stamp : {m.timestamp, t.timestamp}) {
    auto at = text::parse_rfc3339(stamp);
    ASSERT_TRUE(at) << stamp;
    EXPECT_LE(before, *at);
    EXPECT_LE(*at, after);
  }
}

TEST(Messages, AssistantMessageCarriesItsCallsAsRequestValues) {
  ToolCall bare{"", "", "zelk_glob", "{\"pattern\":", 0};  // streamed piece: index not sent
  ToolCall full{"call_9", "function", "zelk_read_file", R"({"path":"a.txt"})", std::nullopt};
  // An empty type is written as "function" and an empty id stays empty. The unfinished arguments
  // pass through as a string without being parsed, so a half-streamed call can still be written.
  // nlohmann sorts object keys, which makes the dumped text stable enough to compare.
  EXPECT_EQ(tool_call_to_request_value(bare).dump(),
            R"({"function":{"arguments":"{\"pattern\":","name":"zelk_glob"},"id":"",)"
            R"("type":"function"})");

  // With nullopt as its text the message has no `content` key at all, which differs from the empty
  // string checked further down.
  auto with_calls = build_assistant_message(std::nullopt, {bare, full});
  EXPECT_EQ(
      written(with_calls),
      json({{"role", "assistant"},
            {"tool_calls", {tool_call_to_request_value(bare), tool_call_to_request_value(full)}}}));
  // The comparison above uses the same helper on both sides, so this one checks a literal value:
  // the arguments remain JSON text inside a string and do not become an object.
  EXPECT_EQ(written(with_calls)["tool_calls"][1]["function"]["arguments"], R"({"path":"a.txt"})");

  // An empty call list leaves `tool_calls` out instead of writing an empty array.
  EXPECT_EQ(written(build_assistant_message("done", {})),
            json({{"role", "assistant"}, {"content", "done"}}));
  EXPECT_EQ(written(build_assistant_message("", {})),
            json({{"role", "assistant"}, {"content", ""}}));
}

TEST(Messages, HistoryGivesOneRequestMessagePerStoredMessage) {
  // Id and timestamp can be fixed because neither shows up in the request messages compared below.
  auto stored = [](Role role, std::string content, std::optional<std::string> call,
                   std::optional<std::string> tool) {
    Message m;
    m.id = "id";
    m.role = role;
    m.content = std::move(content);
    m.timestamp = "2025-01-01T00:00:00+00:00";
    m.tool_call_id = std::move(call);
    m.tool_name = std::move(tool);
    return m;
  };
  // A stored tool message needs both its call id and its tool name to stay a tool message. The two
  // entries that lack one of them keep their text but come out with the assistant role.
  std::vector<Message> history = {
      stored(Role::System, "rules", std::nullopt, std::nullopt),
      stored(Role::User, "q", std::nullopt, std::nullopt),
      stored(Role::Assistant, "", std::nullopt, std::nullopt),
      stored(Role::Tool, "out", "c1", "zelk_glob"),
      stored(Role::Tool, "no id", std::nullopt, "zelk_glob"),
      stored(Role::Tool, "no name", "c2", std::nullopt),
      // Ids and names ride only on tool messages.
      stored(Role::User, "again", "c3", "zelk_glob"),
  };
  auto out = history_to_request_messages(history);
  std::vector<json> bodies;
  for (const auto& m : out) bodies.push_back(written(m));
  // The "c1" result stays a tool message although no message here carries that call. This
  // conversion judges each message alone; matching results to calls happens later, when the
  // request body is built.
  EXPECT_EQ(
      bodies,
      (std::vector<json>{
          {{"role", "system"}, {"content", "rules"}},
          {{"role", "user"}, {"content", "q"}},
          {{"role", "assistant"}, {"content", ""}},
          {{"role", "tool"}, {"content", "out"}, {"tool_call_id", "c1"}, {"name", "zelk_glob"}},
          {{"role", "assistant"}, {"content", "no id"}},
          {{"role", "assistant"}, {"content", "no name"}},
          {{"role", "user"}, {"content", "again"}},
      }));
}

// A finished tool round as the conversation stores it: the assistant message keeps its text
// but not its calls. Read back through the stored JSON form.
std::vector<Message> stored_tool_round() {
  auto c = conversation::new_conversation("conv-1", "t");
  conversation::push_conversation_message(c, new_message("u1", Role::User, "list the files"));
  // The non-ASCII text has to survive the stored form unchanged; the Anthropic check below
  // compares it again in the body that was sent.
  conversation::push_conversation_message(c, new_message("a1", Role::Assistant, "Looking · 見る"));
  conversation::push_conversation_message(
      c, new_tool_message("t1", "call_old", "zelk_glob", R"({"files":["a.txt"]})"));
  conversation::push_conversation_message(c, new_message("a2", Role::Assistant, "One file."));
  conversation::push_conversation_message(c, new_message("u2", Role::User, "read it"));
  // ASSERT macros cannot be used in a function that returns a value, so a failed read is recorded
  // with EXPECT and an empty list is returned, on which the callers' later size checks fail.
  auto back = conversation::conversation_from_value(conversation::write_conversation(c));
  EXPECT_TRUE(back) << back.error();
  return back ? back->messages : std::vector<Message>{};
}

// The stored history and a new round (reply with a call, then its result) as the turn sends
// them: the stored result has lost its call and goes as assistant text, the new one stays a
// tool result, and the provider takes the request.
TEST(Messages, RebuiltHistoryWithANewToolRoundIsAcceptedByBothStyles) {
  for (auto kind : {ProviderKind::OpenAI, ProviderKind::Anthropic}) {
    SCOPED_TRACE(std::string(display_name(kind)));
    FakeProvider fake;
    // Each style ends its stream in its own way, a `message_stop` event or a `[DONE]` line, and
    // both must reach the caller as a final StreamDone.
    fake.push(ProviderScript::sse(
        {kind == ProviderKind::Anthropic
             ? "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\","
               "\"text\":\"fine\"}}\n\ndata: {\"type\":\"message_stop\"}\n\n"
             : openai_chunk("fine") + "data: [DONE]\n\n"}));

    ChatCompletionRequest request;
    request.model = "m1";
    request.messages = history_to_request_messages(stored_tool_round());
    ToolCall call{"call_new", "function", "zelk_read_file", R"({"path":"a.txt"})", 0};
    request.messages.push_back(build_assistant_message(std::nullopt, {call}));
    // The new result takes the same conversion as the stored history. One message in gives one
    // message out, so `at(0)` is the result with its id and name.
    auto result = history_to_request_messages(
        {new_tool_message("t2", "call_new", "zelk_read_file", "hello")});
    request.messages.push_back(result.at(0));

    auto events = stream_all(client_for(fake, kind), request);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(std::holds_alternative<StreamDone>(events.back()));
    EXPECT_EQ(text_of(events), "fine");

    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    auto messages = json::parse(seen[0].body)["messages"];
    if (kind == ProviderKind::Anthropic) {
      // Seven request messages become five because neighbours of the same role are merged:
      // "Looking", the old tool output and "One file." form one assistant message with three text
      // blocks.
      ASSERT_EQ(messages.size(), 5u);
      EXPECT_EQ(messages[1], json::parse(R"({"role":"assistant","content":[
          {"type":"text","text":"Looking · 見る"},{"type":"text","text":"{\"files\":[\"a.txt\"]}"},
          {"type":"text","text":"One file."}]})"));
      // The arguments string is parsed here, since `input` is an object in this style. The
      // matching result follows as a block in a user message, as there is no tool role.
      EXPECT_EQ(messages[3]["content"][0],
                json::parse(R"({"type":"tool_use","id":"call_new","name":"zelk_read_file",
                                "input":{"path":"a.txt"}})"));
      EXPECT_EQ(messages[4], json::parse(R"({"role":"user","content":[
          {"type":"tool_result","tool_use_id":"call_new","content":"hello"}]})"));
    } else {
      // This style keeps the messages one to one: five stored ones at 0 to 4, the new call at 5
      // and its result at 6. Only the role of the old result at 2 changes, and its id and name go
      // with it.
      ASSERT_EQ(messages.size(), 7u);
      EXPECT_EQ(messages[2], json({{"role", "assistant"}, {"content", R"({"files":["a.txt"]})"}}));
      EXPECT_EQ(messages[5]["tool_calls"][0]["id"], "call_new");
      EXPECT_EQ(messages[6], json({{"role", "tool"},
                                   {"content", "hello"},
                                   {"tool_call_id", "call_new"},
                                   {"name", "zelk_read_file"}}));
    }
  }
}

TEST(Messages, RebuiltHistoryIsAcceptedByTheOneShotRequest) {
  for (auto kind : {ProviderKind::OpenAI, ProviderKind::Anthropic}) {
    SCOPED_TRACE(std::string(display_name(kind)));
    FakeProvider fake;
    ProviderScript answer;
    answer.headers = {{"Content-Type", "application/json"}};
    answer.chunks = {kind == ProviderKind::Anthropic
                         ? R"({"content":[{"type":"text","text":"ok"}]})"
                         : R"({"choices":[{"message":{"content":"ok"}}]})"};
    fake.push(answer);
    ChatCompletionRequest request;
    request.model = "m1";
    request.messages = history_to_request_messages(stored_tool_round());
    auto text = complete_chat_once(client_for(fake, kind), request, std::chrono::seconds(45), {});
    ASSERT_TRUE(text) << text.error().text;
    EXPECT_EQ(*text, "ok");
    auto messages = json::parse(fake.requests().at(0).body)["messages"];
    // Both kinds give five messages here. Unlike the streamed Anthropic body above, the one-shot
    // body does not merge neighbouring assistant messages, so the old tool output keeps its own
    // place at index 2.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[2], json({{"role", "assistant"}, {"content", R"({"files":["a.txt"]})"}}));
  }
}

}  // namespace
}  // namespace zelk::provider
