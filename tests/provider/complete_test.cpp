/*
 * Drives complete_chat_once against the fake provider. A test queues a scripted reply first, makes
 * the call, then checks the answer, the error or the request the fake recorded. OpenAI and
 * Anthropic kinds go through the same helper, so differences in path, body and wording come from
 * the kind alone.
 */
#include "provider/complete.h"

#include <gtest/gtest.h>

#include <thread>

#include "provider_fixture.h"

namespace zelk::provider {
namespace {

using testing::FakeProvider;
using testing::ProviderScript;

// The request is taken by value, so a test can pass a changed copy of hello_request. The empty
// last argument is a token that nobody else holds, so these calls cannot be cancelled.
std::expected<std::string, ProviderError> once(const FakeProvider& fake, ProviderKind kind,
                                               ChatCompletionRequest request = hello_request()) {
  return complete_chat_once(client_for(fake, kind), request, std::chrono::seconds(45), {});
}

TEST(CompleteOnce, SendsTheOneShotBodies) {
  FakeProvider fake;
  fake.push(ProviderScript::reply(200, R"({"choices":[{"message":{"content":"x"}}]})"));
  auto request = hello_request();
  // Two system messages show how the styles differ: OpenAI keeps them as separate messages, while
  // Anthropic lifts them into one `system` text joined by a single line feed.
  request.messages.insert(request.messages.begin(), {"system", "first", {}, {}, {}});
  ASSERT_TRUE(once(fake, ProviderKind::OpenAI, request));
  fake.push(ProviderScript::reply(200, R"({"content":[{"type":"text","text":"y"}]})"));
  ASSERT_TRUE(once(fake, ProviderKind::Anthropic, request));
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The fixture's base address ends in `/v1//`, so this also checks that the trailing slashes are
  // dropped before the path is added.
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  EXPECT_EQ(
      seen[0].body,
      R"({"messages":[{"content":"first","role":"system"},{"content":"be brief","role":"system"},)"
      R"({"content":"hello","role":"user"}],"model":"m1","stream":false})");
  EXPECT_EQ(seen[1].path, "/v1/messages");
  EXPECT_EQ(seen[1].headers["anthropic-version"], "2023-06-01");
  // The request sets no token limit, yet this body must carry one. The one-shot default is 512,
  // while the streamed Anthropic body in request_test.cpp defaults to 4096.
  EXPECT_EQ(seen[1].body,
            R"({"max_tokens":512,"messages":[{"content":"hello","role":"user"}],"model":"m1",)"
            R"("stream":false,"system":"first\nbe brief"})");
}

TEST(CompleteOnce, ReadsAnswersOfBothStyles) {
  FakeProvider fake;
  struct Case {
    ProviderKind kind;
    const char* body;
    const char* answer;
  };
  // An empty string is a valid answer, unlike the null content in ErrorTexts. In a list of parts,
  // objects with `text` and bare strings are joined and the rest is skipped: `{"text":"a"}`,
  // `"b"`, `{"x":1}` gives "ab".
  const Case cases[] = {
      {ProviderKind::OpenAI, R"({"choices":[{"message":{"content":""}}]})", ""},
      {ProviderKind::OpenAI, R"({"choices":[{"message":{"content":[{"text":"a"},"b",{"x":1}]}}]})",
       "ab"},
      {ProviderKind::Anthropic,
       R"({"content":[{"type":"tool_use","id":"t"},{"type":"text","text":"only"}]})", "only"},
  };
  for (const auto& c : cases) {
    fake.push(ProviderScript::reply(200, c.body));
    auto got = once(fake, c.kind);
    ASSERT_TRUE(got) << c.body << ": " << got.error().text;
    EXPECT_EQ(*got, c.answer);
  }
}

TEST(CompleteOnce, ErrorTexts) {
  FakeProvider fake;
  struct Case {
    ProviderKind kind;
    ProviderScript script;
    ProviderErrorKind error;
    std::string text;
  };
  std::vector<Case> cases = {
      {ProviderKind::OpenAI, ProviderScript::reply(200, R"({"choices":[]})"),
       ProviderErrorKind::Body, "empty complete body"},
      {ProviderKind::OpenAI,
       ProviderScript::reply(200, R"({"choices":[{"message":{"content":null}}]})"),
       ProviderErrorKind::Body, "empty complete body"},
      {ProviderKind::Anthropic, ProviderScript::reply(200, R"({"content":[{"type":"tool_use"}]})"),
       ProviderErrorKind::Body, "empty anthropic complete body"},
      {ProviderKind::OpenAI, ProviderScript::reply(500, R"({"error":1})"), ProviderErrorKind::Http,
       R"(HTTP 500 Internal Server Error: {"error":1})"},
  };
  for (auto& c : cases) {
    fake.push(c.script);
    auto got = once(fake, c.kind);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), (ProviderError{c.error, c.text}));
  }
  // A body that is not JSON is also a Body error, but it carries the parser's message instead of
  // the "empty complete body" text.
  fake.push(ProviderScript::reply(200, "garbage"));
  auto garbage = once(fake, ProviderKind::OpenAI);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, ProviderErrorKind::Body);
  EXPECT_EQ(garbage.error().text, "expected value at line 1 column 1");
  // The count is taken just before the call, so an unchanged count afterwards proves that the
  // missing key is noticed before anything is sent.
  auto before = fake.request_count();
  auto no_key = complete_chat_once(client_for(fake, ProviderKind::Groq, std::nullopt),
                                   hello_request(), std::chrono::seconds(1), {});
  EXPECT_EQ(no_key.error().text, "groq provider requires an api key");
  EXPECT_EQ(fake.request_count(), before);
}

TEST(CompleteOnce, BodiesAreCappedAndCancellationEndsTheWait) {
  FakeProvider fake;
  auto client = client_for(fake, ProviderKind::OpenAI);
  // The cap applies to a successful reply too: 200 filler bytes exceed 64, and the call fails as a
  // Request error, not as a Body error.
  client.max_error_body_bytes = 64;
  fake.push(ProviderScript::reply(
      200, R"({"choices":[{"message":{"content":")" + std::string(200, 'x') + R"("}}]})"));
  auto big = complete_chat_once(client, hello_request(), std::chrono::seconds(5), {});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, ProviderErrorKind::Request);
  EXPECT_TRUE(big.error().text.starts_with("request failed: "));

  auto held = ProviderScript::reply(200, "{}");
  held.hold_before_headers = true;
  fake.push(held);
  runtime::CancellationToken cancel;
  // Waiting for the hold makes sure the request has reached the fake before the token is
  // cancelled, so the test covers a call that is already waiting for headers.
  std::thread canceller([&] {
    fake.wait_for_hold();
    cancel.cancel();
  });
  auto cancelled = complete_chat_once(client, hello_request(), std::chrono::seconds(60), cancel);
  // The join comes before the assertions because a failed ASSERT returns at once, and destroying a
  // joinable thread ends the program. The fake is released only now, so the reply cannot be what
  // ended the wait.
  canceller.join();
  fake.release();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), (ProviderError{ProviderErrorKind::Cancelled, "cancelled"}));
}

}  // namespace
}  // namespace zelk::provider
