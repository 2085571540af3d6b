/*
 * Runs whole chat calls against scripted local servers and checks both the requests that arrive
 * and the events that come back. A test queues scripts on a FakeProvider, points a client at it
 * and collects deltas closed by StreamDone or a ProviderError. Request counts are checked beside
 * the events because the kind of failure decides about another attempt: a failure status is
 * retried, a broken stream is retried before its first delta, and an oversized event or an
 * unrecognised body is not. Where a test must act during a call, a hold flag stops the server and
 * BackgroundStream keeps the call running meanwhile.
 */
#include "provider/stream.h"

#include <gtest/gtest.h>

#include "provider_fixture.h"

namespace zelk::provider {
namespace {

using nlohmann::json;
using testing::FakeProvider;
using testing::ProviderScript;

// The bodies are compared as text, with keys in alphabetical order, so an added or renamed field
// fails here. The same request takes two shapes: OpenAI gets the system prompt as the first
// message, Anthropic gets it as a top-level "system" field and also gets a max_tokens value.
TEST(ChatStream, EachKindSendsTheSpecifiedRequest) {
  FakeProvider fake;
  auto request = hello_request();
  request.temperature = 0.5;
  { stream_all(client_for(fake, ProviderKind::OpenAI), request, {}); }
  { stream_all(client_for(fake, ProviderKind::Anthropic), request, {}); }
  auto seen = fake.requests();
  // Exactly one request per call is needed for the indexes below: a retry of the first call would
  // land in seen[1] and be checked as the Anthropic one.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer sk-test");
  EXPECT_EQ(seen[0].headers["content-type"], "application/json");
  EXPECT_EQ(
      seen[0].body,
      R"({"messages":[{"content":"be brief","role":"system"},{"content":"hello","role":"user"}],)"
      R"("model":"m1","stream":true,"stream_options":{"include_usage":true},"temperature":0.5})");
  EXPECT_EQ(seen[1].path, "/v1/messages");
  EXPECT_EQ(seen[1].headers["x-api-key"], "sk-test");
  EXPECT_EQ(seen[1].headers["anthropic-version"], "2023-06-01");
  EXPECT_FALSE(seen[1].headers.contains("authorization"));
  EXPECT_EQ(
      seen[1].body,
      R"({"max_tokens":4096,"messages":[{"content":[{"text":"hello","type":"text"}],"role":"user"}],)"
      R"("model":"m1","stream":true,"system":"be brief","temperature":0.5})");
}

TEST(ChatStream, OpenAiStreamEndsAtDoneAndIgnoresLaterLines) {
  FakeProvider fake;
  fake.push(ProviderScript::sse(
      {openai_chunk("Hel"), openai_chunk("lo"),
       "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":2}}\n\n",
       "data: [DONE]\n\n", openai_chunk("after")}));
  // Five data lines are sent before and after the marker, and four events come back: two texts,
  // the usage and Done. "after" arrives behind "[DONE]" and must be dropped, even though the
  // server did send it.
  auto events = stream_all(client_for(fake, ProviderKind::OpenAI), hello_request(), {});
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(text_of(events), "Hello");
  EXPECT_EQ(std::get<StreamDelta>(events[2]).usage, (TokenUsage{3, 2}));
  EXPECT_TRUE(std::holds_alternative<StreamDone>(events[3]));
}

TEST(ChatStream, LinesAreCutOnLineFeedsAcrossChunksWithCrLfAndSplitCharacters) {
  FakeProvider fake;
  // A chunk may end inside a UTF-8 character, here after one of two bytes and again after two of
  // four. Bytes must therefore be gathered up to the line end before the JSON is parsed, since
  // either half alone is invalid UTF-8 and the line would be lost.
  std::string line = openai_chunk("caf\xC3\xA9 \xF0\x9F\x98\x80");
  auto cut = line.find("\xC3") + 1;       // inside the two-byte character
  auto cut2 = line.find("\xF0\x9F") + 2;  // inside the four-byte one
  // The text ends in "\r\n\r\n", so cutting three bytes from the end leaves the first "\r" in one
  // chunk and its "\n" in the next. The pair still has to count as a single line end.
  std::string crlf = "data: {\"choices\":[{\"delta\":{\"content\":\"!\"}}]}\r\n\r\n";
  fake.push(
      ProviderScript::sse({line.substr(0, cut), line.substr(cut, cut2 - cut), line.substr(cut2),
                           crlf.substr(0, crlf.size() - 3), crlf.substr(crlf.size() - 3),
                           "data: {\"choices\":[{\"delta\":{\"content\":\"lost\"}}]}"}));
  // The last data line has no line feed when the connection ends, so it is an unfinished line and
  // "lost" must not reach the text.
  auto events = stream_all(client_for(fake, ProviderKind::OpenAI), hello_request(), {});
  EXPECT_EQ(text_of(events), "caf\xC3\xA9 \xF0\x9F\x98\x80!");
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(std::holds_alternative<StreamDone>(events.back()));  // no end marker: Done anyway
}

TEST(ChatStream, AnthropicStreamWithToolUseEndsAtMessageStop) {
  FakeProvider fake;
  fake.push(ProviderScript::sse(
      {"event: message_start\ndata: "
       "{\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":9}}}\n\n",
       "data: "
       "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"thinking_delta\","
       "\"thinking\":\"hm\"}}\n\n",
       "data: "
       "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":"
       "\"ok\"}}\n\n",
       "data: "
       "{\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"tool_use\","
       "\"id\":\"t1\",\"name\":\"read\"}}\n\n",
       "data: "
       "{\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\","
       "\"partial_json\":\"{}\"}}\n\n",
       "data: "
       "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"},\"usage\":{\"output_"
       "tokens\":4}}\n\n",
       "data: {\"type\":\"message_stop\"}\n\n",
       "data: "
       "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}"
       "\n\n"}));
  // Eight data lines give seven events, because the text after message_stop is ignored. The
  // "event:" line adds none of its own, as the type is read from the JSON. Block index 1 is kept
  // on the tool call rather than renumbered.
  auto events = stream_all(client_for(fake, ProviderKind::Anthropic), hello_request(), {});
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(std::get<StreamDelta>(events[0]).usage, (TokenUsage{9, std::nullopt}));
  EXPECT_EQ(std::get<StreamDelta>(events[1]).reasoning, "hm");
  EXPECT_EQ(text_of(events), "ok");
  EXPECT_EQ(std::get<StreamDelta>(events[3]).tool_calls->at(0).index, 1u);
  EXPECT_EQ(std::get<StreamDelta>(events[5]).finish_reason, "tool_use");
  EXPECT_TRUE(std::holds_alternative<StreamDone>(events[6]));
}

// A server that leaves out the empty line between events: each delta is handed on as its
// line arrives, and "[DONE]" ends the stream while the server still holds the connection.
// (The short time-out only turns a missed end into a failure instead of a long wait.)
TEST(ChatStream, WithoutEmptyLinesDeltasStreamAndDoneEndsAConnectionHeldOpen) {
  const std::string hel = "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n";
  const std::string lo = "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n";
  {
    FakeProvider fake;
    auto held = ProviderScript::sse({hel, lo});
    held.hold_after_chunks = true;
    fake.push(held);
    auto client = client_for(fake, ProviderKind::OpenAI);
    client.request_timeout = std::chrono::seconds(4);
    // No end marker is sent and the server keeps the connection, so the call cannot return yet. It
    // runs in the background and the test waits for two events, which shows that deltas are handed
    // on before the stream ends.
    BackgroundStream stream(client, hello_request());
    const auto arrived = stream.wait_for(2);
    // Released before the ASSERT, because a failing ASSERT leaves the block at once and would tear
    // the stream down with the server still holding the connection.
    fake.release();
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(text_of(arrived), "Hello");
    stream.finish();
  }
  // The marker has to work with a lone "\r" as its line end. A reader that waited to see whether
  // "\n" follows would sit on the held connection until the time-out and finish with an error
  // instead of Done.
  for (const char* end : {"data: [DONE]\n", "data: [DONE]\r"}) {
    SCOPED_TRACE(end);
    FakeProvider fake;
    auto held = ProviderScript::sse({hel + lo + end});
    held.hold_after_chunks = true;
    fake.push(held);
    auto client = client_for(fake, ProviderKind::OpenAI);
    client.request_timeout = std::chrono::seconds(4);
    auto events = stream_all(client, hello_request(), {});
    EXPECT_EQ(text_of(events), "Hello");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<StreamDone>(events.back()));
    EXPECT_EQ(fake.request_count(), 1u);
    fake.release();
  }
}

// Data that never ends its event fails the call at the limit, once: another attempt would
// be answered the same way, and billed again.
TEST(ChatStream, AnEventPastTheLimitFailsTheCallWithoutARetry) {
  FakeProvider fake;
  std::vector<std::string> chunks = {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"};
  // A line brings 13 bytes of payload and no empty line closes the event, so the data keeps adding
  // up: twenty lines make at least 260 bytes against a limit of 100. No single line comes near the
  // limit, so it is the gathered data that trips it.
  for (int i = 0; i < 20; ++i) chunks.push_back("data: no event here\n");
  fake.push(ProviderScript::sse(chunks));
  auto client = client_for(fake, ProviderKind::OpenAI);
  // One limit bounds a single line and the other the data of one event. Both are 100 here, and the
  // error text tells which was reached. The first chunk, with 39 bytes of JSON, stays below both.
  client.event_limits = {100, 100};
  auto events = stream_all(client, hello_request(), {});
  EXPECT_EQ(text_of(events), "a");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<ProviderError>(events[1]),
            (ProviderError{ProviderErrorKind::Stream,
                           "stream error: the data of one event exceeds 100 bytes"}));

  FakeProvider silent;
  // A comment line gives no event, yet its 202 bytes still count against the line limit. Otherwise
  // a server could make the client buffer without end while sending nothing usable.
  silent.push(ProviderScript::sse({": " + std::string(200, 'x') + "\n"}));
  auto silent_client = client_for(silent, ProviderKind::OpenAI);
  silent_client.event_limits = {100, 100};
  auto events2 = stream_all(silent_client, hello_request(), {});
  ASSERT_EQ(events2.size(), 1u);
  EXPECT_EQ(std::get<ProviderError>(events2[0]).text,
            "stream error: a line of the event stream exceeds 100 bytes");
  // No delta was handed on, which would allow a retry after a broken connection, but going over a
  // limit is final.
  EXPECT_EQ(silent.request_count(), 1u);
}

TEST(ChatStream, FailureStatusIsTriedFourTimesThenOneError) {
  FakeProvider fake;
  ProviderScript denied;
  denied.status = 401;
  denied.headers = {{"Content-Type", "application/json"}};
  denied.chunks = {R"({"error":"bad key"})"};
  fake.push(denied);
  // One script is queued and four requests arrive, so the test relies on the fake giving the same
  // answer again. The failed attempts in between produce no events, and the caller sees a single
  // error.
  auto events = stream_all(client_for(fake, ProviderKind::OpenAI), hello_request(), {});
  ASSERT_EQ(events.size(), 1u);
  auto error = std::get<ProviderError>(events[0]);
  EXPECT_EQ(error.kind, ProviderErrorKind::Http);
  // The text joins the status code, its reason phrase and the response body, so the provider's own
  // explanation reaches the user.
  EXPECT_EQ(error.text, R"(HTTP 401 Unauthorized: {"error":"bad key"})");
  EXPECT_EQ(fake.request_count(), 4u);
}

TEST(ChatStream, AKeyIsNeverTakenAlongToAnotherOriginItIsRedirectedTo) {
  for (auto kind : {ProviderKind::OpenAI, ProviderKind::Anthropic, ProviderKind::Groq}) {
    FakeProvider endpoint;
    FakeProvider elsewhere;
    ProviderScript moved;
    // Status 307 keeps the method and body, so the redirected request arrives at the second server
    // as a full chat request. Both ways of sending a key are covered: Anthropic uses x-api-key and
    // OpenAI uses authorization.
    moved.status = 307;
    moved.headers = {{"Location", elsewhere.base_url() + "/v1/messages"}};
    endpoint.push(moved);
    { stream_all(client_for(endpoint, kind), hello_request(), {}); }
    // Without this check a client that did not follow the redirect would skip the loop below and
    // pass with nothing tested.
    ASSERT_GE(elsewhere.request_count(), 1u) << display_name(kind);
    for (const auto& arrived : elsewhere.requests()) {
      EXPECT_FALSE(arrived.headers.contains("x-api-key")) << display_name(kind);
      EXPECT_FALSE(arrived.headers.contains("authorization")) << display_name(kind);
      // Dropping the key must not drop the other headers, or the body would arrive without its
      // type.
      EXPECT_EQ(arrived.headers.at("content-type"), "application/json");
    }
  }
}

TEST(ChatStream, MissingKeyAndBadHeaderValuesSendNothing) {
  FakeProvider fake;
  // nullopt builds a client without a key. This is found before anything is sent and has its own
  // error kind, apart from a request that could not be built.
  auto events =
      stream_all(client_for(fake, ProviderKind::OpenAI, std::nullopt), hello_request(), {});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ProviderError>(events[0]),
            (ProviderError{ProviderErrorKind::MissingKey, "openai provider requires an api key"}));
  // A line break inside a header value would start a second header, here x-evil. The value is
  // refused as a whole instead of being cut or escaped, and the error does not repeat the key.
  auto bad_events =
      stream_all(client_for(fake, ProviderKind::Anthropic, "sk\r\nx-evil: 1"), hello_request(), {});
  ASSERT_EQ(bad_events.size(), 1u);
  EXPECT_EQ(std::get<ProviderError>(bad_events[0]),
            (ProviderError{ProviderErrorKind::Request, "request failed: invalid header value"}));
  // Covers both calls above, and shows that these errors are not retried over the network either.
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST(ChatStream, AMalformedBaseUrlSendsNothing) {
  FakeProvider fake;
  auto client = client_for(fake, ProviderKind::Generic);
  // Replaces the working address that client_for set. The fake still runs so that its request
  // count can show nothing reached it.
  client.config.base_url = "not a url";
  auto events = stream_all(client, hello_request(), {});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ProviderError>(events[0]),
            (ProviderError{ProviderErrorKind::Request, "request failed: invalid URL"}));
  EXPECT_EQ(fake.request_count(), 0u);
}

// Some local and proxy servers answer a streamed request with one whole completion: it reads
// as the answer it is, its text one delta, its calls whole, then Done.
TEST(ChatStream, AWholeCompletionInPlaceOfAStreamIsReadAsTheAnswer) {
  struct Case {
    ProviderKind kind;
    std::string body;
    std::string text;
    std::vector<ToolCall> calls;
    std::optional<std::string> finish;
  };
  // The three bodies must come out in the same form as streamed deltas. Argument text is passed on
  // as it is, while Anthropic's "input" object is written out as JSON text. The expected call
  // index is 0 in both tool cases: the Generic body names no index, and the Anthropic tool_use is
  // the second content block but the first call.
  const std::vector<Case> cases = {
      {ProviderKind::OpenAI,
       R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":)"
       R"({"role":"assistant","content":"Hello there"},"finish_reason":"stop"}],)"
       R"("usage":{"prompt_tokens":5,"completion_tokens":2}})",
       "Hello there",
       {},
       "stop"},
      {ProviderKind::Generic,
       R"({"object":"chat.completion","choices":[{"message":{"content":null,"tool_calls":[)"
       R"({"id":"call_1","type":"function","function":{"name":"zelk_read_file",)"
       R"("arguments":"{\"path\":\"a.txt\"}"}}]},"finish_reason":"tool_calls"}]})",
       "",
       {{"call_1", "function", "zelk_read_file", R"({"path":"a.txt"})", 0}},
       "tool_calls"},
      {ProviderKind::Anthropic,
       R"({"id":"m1","type":"message","role":"assistant","content":[{"type":"text","text":"Hi"},)"
       R"({"type":"tool_use","id":"t1","name":"read","input":{"path":"a.txt"}}],)"
       R"("stop_reason":"tool_use","usage":{"input_tokens":3,"output_tokens":4}})",
       "Hi",
       {{"t1", "function", "read", R"({"path":"a.txt"})", 0}},
       "tool_use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FakeProvider fake;
    // Cut in two, as a body may arrive.
    auto whole = ProviderScript::reply(200, "");
    // The first 17 bytes are not complete JSON, so the body must be gathered before it is judged.
    // The added line feed makes it a finished line, which must not turn it into an event. A new
    // case needs a body of at least 17 bytes, as substr throws when its start lies past the end.
    whole.chunks = {c.body.substr(0, 17), c.body.substr(17) + "\n"};
    fake.push(whole);
    const auto events = stream_all(client_for(fake, c.kind), hello_request());
    ASSERT_EQ(events.size(), 2u);
    const auto& delta = std::get<StreamDelta>(events[0]);
    // value_or lets an absent field match an empty one, so the tool case with null content and the
    // text case without calls share these checks.
    EXPECT_EQ(delta.content.value_or(""), c.text);
    EXPECT_EQ(delta.tool_calls.value_or(std::vector<ToolCall>{}), c.calls);
    EXPECT_EQ(delta.finish_reason, c.finish);
    EXPECT_TRUE(std::holds_alternative<StreamDone>(events[1]));
    EXPECT_EQ(fake.request_count(), 1u);
  }
}

// A success status whose body is neither events nor a completion is no answer: the error
// says what came back, and asking again would be answered the same way.
TEST(ChatStream, ABodyThatIsNeitherFormIsAnErrorThatSaysWhatCameBack) {
  struct Case {
    ProviderKind kind;
    std::string type;
    std::string body;
    std::string error;
  };
  // The message gives the full size but quotes a bounded part of the body: of 300 bytes it shows
  // 200 and then an ellipsis. An empty body drops the colon and the quote, leaving the type and "0
  // bytes".
  const std::vector<Case> cases = {
      {ProviderKind::OpenAI, "text/html", "<html>login required</html>",
       "stream error: the answer is neither an event stream nor a completion (Content-Type "
       "text/html, 27 bytes): <html>login required</html>"},
      // The other kind's object is not this kind's answer.
      {ProviderKind::Anthropic, "application/json", R"({"object":"chat.completion","choices":[]})",
       "stream error: the answer is neither an event stream nor a completion (Content-Type "
       "application/json, 41 bytes): {\"object\":\"chat.completion\",\"choices\":[]}"},
      {ProviderKind::OpenAI, "application/json", "",
       "stream error: the answer is neither an event stream nor a completion (Content-Type "
       "application/json, 0 bytes)"},
      {ProviderKind::OpenAI, "application/json", std::string(300, 'x'),
       "stream error: the answer is neither an event stream nor a completion (Content-Type "
       "application/json, 300 bytes): " +
           std::string(200, 'x') + "\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FakeProvider fake;
    auto script = ProviderScript::reply(200, c.body, c.type);
    // Removes the chunks altogether, so that the server sends no body at all for the empty case.
    if (c.body.empty()) script.chunks.clear();
    fake.push(script);
    const auto events = stream_all(client_for(fake, c.kind), hello_request());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ProviderError>(events[0]),
              (ProviderError{ProviderErrorKind::Stream, c.error}));
    EXPECT_EQ(fake.request_count(), 1u);
  }
  // An event stream without events is still one: it ends with Done, as before.
  FakeProvider quiet;
  quiet.push(ProviderScript::sse({": keep-alive\n"}));
  const auto events = stream_all(client_for(quiet, ProviderKind::OpenAI), hello_request());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<StreamDone>(events[0]));
}

TEST(ChatStream, ABrokenStreamIsRetriedOnlyWhenItSentNoDelta) {
  FakeProvider fake;
  // A keep-alive comment shows that the stream had begun, but it is no delta. Nothing has reached
  // the caller yet, so asking again cannot repeat any text.
  auto empty_cut = ProviderScript::sse({": keep-alive\n"});
  empty_cut.abrupt_close = true;
  fake.push(empty_cut);
  fake.push(ProviderScript::sse({openai_chunk("whole"), "data: [DONE]\n"}));
  auto events = stream_all(client_for(fake, ProviderKind::OpenAI), hello_request(), {});
  EXPECT_EQ(text_of(events), "whole");
  EXPECT_TRUE(std::holds_alternative<StreamDone>(events.back()));
  EXPECT_EQ(fake.request_count(), 2u);

  auto partial = ProviderScript::sse({openai_chunk("half")});
  partial.abrupt_close = true;
  fake.push(partial);
  // Queued as a trap: a retry would fetch it and the text would become "halfagain". Once "half"
  // has been handed on it cannot be taken back, so the call ends with an error. The count of 3
  // below is the two requests from before plus this one.
  fake.push(ProviderScript::sse({openai_chunk("again"), "data: [DONE]\n"}));
  auto events2 = stream_all(client_for(fake, ProviderKind::OpenAI), hello_request(), {});
  EXPECT_EQ(text_of(events2), "half");
  ASSERT_EQ(events2.size(), 2u);
  EXPECT_EQ(std::get<ProviderError>(events2[1]).kind, ProviderErrorKind::Stream);
  EXPECT_TRUE(std::get<ProviderError>(events2[1]).text.starts_with("stream error: "));
  EXPECT_EQ(fake.request_count(), 3u);
}

TEST(ChatStream, SilenceLongerThanTheTimeoutIsAStreamError) {
  FakeProvider fake;
  auto stall = ProviderScript::sse({openai_chunk("a")});
  // After one chunk the server neither sends nor closes, so the client's own 200 ms time-out has
  // to end the call. The delta came first, so the result is that delta and one error, without a
  // second attempt.
  stall.hold_after_chunks = true;
  fake.push(stall);
  auto client = client_for(fake, ProviderKind::OpenAI);
  client.request_timeout = std::chrono::milliseconds(200);
  auto events = stream_all(client, hello_request(), {});
  fake.release();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<ProviderError>(events[1]).kind, ProviderErrorKind::Stream);
}

TEST(ChatStream, CancellingBeforeOrWhileSendingReadingOrWaitingEndsWithCancelled) {
  FakeProvider fake;
  // Cancelled before the call starts, so it must be noticed before a connection is made. The
  // request count of zero proves it.
  runtime::CancellationToken early;
  early.cancel();
  auto e0 = stream_all(client_for(fake, ProviderKind::OpenAI), hello_request(), early);
  ASSERT_EQ(e0.size(), 1u);
  EXPECT_EQ(std::get<ProviderError>(e0[0]),
            (ProviderError{ProviderErrorKind::Cancelled, "cancelled"}));
  EXPECT_EQ(fake.request_count(), 0u);

  // Each phase talks to a server of its own, so a late request of one phase can never
  // take the script or the hold meant for the next.
  for (bool before_headers : {true, false}) {
    FakeProvider fake;
    auto script = ProviderScript::sse({openai_chunk("x")});
    // The first round stops the server before its headers, so the client is waiting for an answer.
    // The second stops it after one chunk, so the client is reading the body.
    script.hold_before_headers = before_headers;
    script.hold_after_chunks = !before_headers;
    fake.push(script);
    runtime::CancellationToken cancel;
    BackgroundStream stream(client_for(fake, ProviderKind::OpenAI), hello_request(), cancel);
    // Waits until the server is in the phase under test. Cancelling earlier could stop the call
    // before its request went out, which is the case already covered above.
    ASSERT_TRUE(fake.wait_for_hold());
    cancel.cancel();
    // Finishing comes before the release, so cancelling alone must end the call. With the order
    // reversed, the server could complete its answer and hide a cancel that did nothing.
    auto events = stream.finish();
    fake.release();
    // The number of events differs by phase, since a delta may come before the error when the body
    // was being read. Only the last event is therefore compared.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(std::get<ProviderError>(events.back()).text, "cancelled");
  }

  // Waiting between attempts: a long retry delay cut short.
  FakeProvider retrying;
  ProviderScript failing;
  failing.status = 500;
  retrying.push(failing);
  auto client = client_for(retrying, ProviderKind::OpenAI);
  // With an hour before the second attempt, the test can finish in reasonable time only if
  // cancelling wakes the wait itself.
  client.retry_initial_delay = std::chrono::hours(1);
  runtime::CancellationToken cancel;
  auto before = retrying.request_count();
  BackgroundStream stream(client, hello_request(), cancel);
  // The first attempt has to reach the server before the cancel, or this would repeat the case of
  // a token cancelled early.
  ASSERT_TRUE(retrying.wait_for_requests(before + 1));
  cancel.cancel();
  auto events = stream.finish();
  // The status 500 that led to the wait is not reported; the cancel takes its place as the single
  // event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ProviderError>(events[0]).text, "cancelled");
}

}  // namespace
}  // namespace zelk::provider
