// One streamed model round against the loopback provider: what the front end is shown (the
// reasoning wrapped in thinking tags), the calls of the reply, and a round that fails or is
// cancelled.
#include "turn/round_stream.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/fake_provider.h"
#include "support/sse_script.h"

namespace zelk::turn {
namespace {

using nlohmann::json;
using zelk::testing::chunk;
using zelk::testing::done_chunk;
using zelk::testing::FakeProvider;
using zelk::testing::ProviderScript;
using Pieces = std::vector<std::pair<std::string, bool>>;

// The same one-message prompt for every round. The replies are scripted, so its content does not
// affect the results.
const std::vector<provider::ChatRequestMessage> kMessages = {{"user", "hi", {}, {}, {}}};

// Fixture for a single round. A test queues a script, calls stream, and compares the returned
// round with pieces_, which holds what was shown, in order, with the flag that marks reasoning.
class RoundStreamTest : public ::testing::Test {
 protected:
  StreamedRound stream(const runtime::CancellationToken& token = {},
                       provider::ProviderKind kind = provider::ProviderKind::OpenAI) {
    auto client = provider::ChatStreamClient::create({provider_.base_url(), "m1", "sk-test", kind});
    // Without retries a failure uses up one script and comes back at once. With them, the client
    // could ask again when nothing is queued.
    client.max_retries = 0;
    return stream_model_round(
        client, "m1", kMessages, nullptr, token,
        [this](const std::string& text, bool reasoning) { pieces_.emplace_back(text, reasoning); });
  }

  FakeProvider provider_;
  Pieces pieces_;
};

// The opening tag is joined to the first reasoning piece. The closing tag goes in front of the
// first content piece, which is flagged as content, or forms a last reasoning piece of its own
// when the stream ends without content.
TEST_F(RoundStreamTest, ReasoningIsWrappedInThinkingTagsWhereverTheReplyGoesNext) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Pieces pieces;
    std::string finish;
  };
  const std::vector<Case> cases = {
      {"content closes the reasoning",
       {chunk({{"reasoning_content", "plan"}}), chunk({{"reasoning_content", " more"}}),
        chunk({{"content", "Done"}}), chunk(json::object(), "stop"), done_chunk()},
       {{"<thinking>\nplan", true}, {" more", true}, {"\n</thinking>\n\nDone", false}},
       "stop"},
      {"the end of the stream closes it",
       {chunk({{"reasoning_content", "plan"}}), chunk(json::object(), "max_tokens"), done_chunk()},
       {{"<thinking>\nplan", true}, {"\n</thinking>", true}},
       "max_tokens"},
      {"plain content has no tags",
       {chunk({{"content", "a"}}), chunk({{"content", "b"}}, "stop"), done_chunk()},
       {{"a", false}, {"b", false}},
       "stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pieces of the previous case would otherwise still be at the front.
    pieces_.clear();
    provider_.push(ProviderScript::sse(c.chunks));
    const StreamedRound round = stream();
    EXPECT_EQ(pieces_, c.pieces);
    std::string shown;
    // The text of the round must equal the shown pieces joined together, tags included. The first
    // case gives "<thinking>\nplan more\n</thinking>\n\nDone".
    for (const auto& [text, reasoning] : c.pieces) shown += text;
    EXPECT_EQ(round.text, shown);
    // The provider's own word is passed through: max_tokens is not mapped to another name.
    EXPECT_EQ(round.finish_reason, c.finish);
    EXPECT_FALSE(round.error);
    EXPECT_FALSE(round.cancelled);
    EXPECT_TRUE(round.calls.empty());
  }
}

// Calls come back in the round itself and are not shown as text, so the callback stays silent for
// a reply made up of calls alone.
TEST_F(RoundStreamTest, StreamedCallsAreAssembledAndShowNothing) {
  provider_.push(zelk::testing::calls_reply(
      {{"call-a", "zelk_read_file", R"({"path":"a.txt"})"}, {"call-b", "zelk_list_dir"}}));
  const StreamedRound round = stream();
  EXPECT_TRUE(pieces_.empty());
  ASSERT_EQ(round.calls.size(), 2u);
  EXPECT_EQ(round.calls[0].id, "call-a");
  EXPECT_EQ(round.calls[0].name, "zelk_read_file");
  EXPECT_EQ(round.calls[0].arguments, R"({"path":"a.txt"})");
  EXPECT_EQ(round.calls[1].id, "call-b");
  EXPECT_EQ(round.finish_reason, "tool_calls");
}

// One event of an Anthropic-style stream.
std::string anthropic_event(const json& doc) {
  // The blank line ends the event. dump() without an indent writes the JSON on one line, so a
  // single data line is enough.
  return "event: " + doc["type"].get<std::string>() + "\ndata: " + doc.dump() + "\n\n";
}

// Sends the arguments of two calls in mixed order, in both stream formats, and expects the same
// two calls from each. Fragments have to be gathered by index, since joining them in order of
// arrival would mix the two.
TEST_F(RoundStreamTest, ParallelCallsStreamedInterleavedStayApart) {
  const auto tool_calls = [](const json& elements) { return chunk({{"tool_calls", elements}}); };
  const auto args_piece = [](int index, const std::string& text) {
    // A later fragment carries neither id nor name, so the index is the one thing that ties it to
    // its call.
    return json{{"index", index}, {"function", {{"arguments", text}}}};
  };
  const auto input_piece = [](int index, const std::string& text) {
    return anthropic_event({{"type", "content_block_delta"},
                            {"index", index},
                            {"delta", {{"type", "input_json_delta"}, {"partial_json", text}}}});
  };
  const auto tool_block = [](int index, const std::string& id, const std::string& name) {
    return anthropic_event(
        {{"type", "content_block_start"},
         {"index", index},
         {"content_block",
          {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", json::object()}}}});
  };
  struct Case {
    const char* name;
    provider::ProviderKind kind;
    std::vector<std::string> chunks;
  };
  // In both cases call-b gets {"pattern": first, then call-a gets its whole argument, then call-b
  // gets "*.md"} and ends as {"pattern":"*.md"}. In the Anthropic case a text block takes index 0
  // and the calls have 1 and 2, so the block index cannot serve as the position in round.calls.
  const std::vector<Case> cases = {
      {"openai",
       provider::ProviderKind::OpenAI,
       {tool_calls(json::array({{{"index", 0},
                                 {"id", "call-a"},
                                 {"type", "function"},
                                 {"function", {{"name", "zelk_read_file"}, {"arguments", ""}}}},
                                {{"index", 1},
                                 {"id", "call-b"},
                                 {"type", "function"},
                                 {"function", {{"name", "zelk_glob"}, {"arguments", ""}}}}})),
        tool_calls(json::array({args_piece(1, R"({"pattern":)")})),
        tool_calls(json::array({args_piece(0, R"({"path":"a.txt"})")})),
        tool_calls(json::array({args_piece(1, R"("*.md"})")})), chunk(json::object(), "tool_calls"),
        done_chunk()}},
      {"anthropic",
       provider::ProviderKind::Anthropic,
       {anthropic_event({{"type", "content_block_start"},
                         {"index", 0},
                         {"content_block", {{"type", "text"}, {"text", ""}}}}),
        tool_block(1, "call-a", "zelk_read_file"), tool_block(2, "call-b", "zelk_glob"),
        input_piece(2, R"({"pattern":)"), input_piece(1, R"({"path":"a.txt"})"),
        input_piece(2, R"("*.md"})"),
        anthropic_event({{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}}),
        anthropic_event({{"type", "message_stop"}})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    provider_.push(ProviderScript::sse(c.chunks));
    const StreamedRound round = stream({}, c.kind);
    // The streamed part is evaluated when the check fails, which is when the error is set, so the
    // dereference does not touch an empty optional.
    EXPECT_FALSE(round.error) << *round.error;
    ASSERT_EQ(round.calls.size(), 2u);
    EXPECT_EQ(round.calls[0].id, "call-a");
    EXPECT_EQ(round.calls[0].name, "zelk_read_file");
    EXPECT_EQ(round.calls[0].arguments, R"({"path":"a.txt"})");
    EXPECT_EQ(round.calls[1].id, "call-b");
    EXPECT_EQ(round.calls[1].name, "zelk_glob");
    EXPECT_EQ(round.calls[1].arguments, R"({"pattern":"*.md"})");
  }
}

TEST_F(RoundStreamTest, AFailedStreamLeavesItsErrorAndNoCalls) {
  ProviderScript refused;
  refused.status = 500;
  refused.chunks = {R"({"error":"down"})"};
  provider_.push(refused);
  const StreamedRound round = stream();
  // An ASSERT, because the next line dereferences the error and must not run without one.
  ASSERT_TRUE(round.error);
  EXPECT_NE(round.error->find("500"), std::string::npos) << *round.error;
  EXPECT_FALSE(round.cancelled);
  EXPECT_TRUE(round.calls.empty());
}

// The token is cancelled before the round starts. The queued reply holds a call, so the empty list
// shows that the round did not take it over.
TEST_F(RoundStreamTest, ACancelledRoundShowsNothingAndReportsTheCancel) {
  provider_.push(zelk::testing::calls_reply({{"call-a", "zelk_list_dir"}}));
  runtime::CancellationToken token;
  token.cancel();
  const StreamedRound round = stream(token);
  EXPECT_TRUE(round.cancelled);
  EXPECT_TRUE(pieces_.empty());
  EXPECT_TRUE(round.calls.empty());
}

// The round reads its stream on the caller's thread: what arrived is shown before the read
// waits for more, and a cancel during that wait ends the round at once.
TEST_F(RoundStreamTest, WhatArrivedIsShownBeforeTheReadWaitsAndACancelEndsTheWait) {
  // Both runs share one script and differ in how the wait ends: by the provider's release or by
  // the token.
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "release");
    pieces_.clear();
    // There is no finish reason and no done chunk, so nothing in the stream itself tells the
    // reader to stop after the third piece.
    auto script = ProviderScript::sse(
        {chunk({{"content", "a"}}), chunk({{"content", "b"}}), chunk({{"content", "c"}})});
    script.hold_after_chunks = true;
    provider_.push(script);
    auto client = provider::ChatStreamClient::create(
        {provider_.base_url(), "m1", "sk-test", provider::ProviderKind::OpenAI});
    client.max_retries = 0;
    client.request_timeout = std::chrono::seconds(10);  // fails instead of hanging
    runtime::CancellationToken token;
    std::string shown;
    bool acted = false;
    const StreamedRound round = stream_model_round(
        client, "m1", kMessages, nullptr, token,
        [&](const std::string& text, bool) { shown += text; },
        [&] {
          // The hook may run while just part of the text has arrived, so it acts once all three
          // pieces are shown. The acted flag keeps a later wait from acting again.
          if (shown != "abc" || acted) return;
          acted = true;
          if (cancel) {
            token.cancel();
          } else {
            // A release that comes before the provider holds would be lost.
            EXPECT_TRUE(provider_.wait_for_hold(std::chrono::seconds(10)));
            provider_.release();
          }
        });
    // In the cancel run the hook did not release the provider, so it is let go here before the
    // next script is used.
    provider_.release();
    EXPECT_EQ(shown, "abc");
    // A cancel keeps the text already received, and neither way of ending the wait is reported as
    // an error.
    EXPECT_EQ(round.text, "abc");
    EXPECT_EQ(round.cancelled, cancel);
    EXPECT_FALSE(round.error);
  }
}

}  // namespace
}  // namespace zelk::turn
