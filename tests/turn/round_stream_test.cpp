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

const std::vector<provider::ChatRequestMessage> kMessages = {{"user", "hi", {}, {}, {}}};

class RoundStreamTest : public ::testing::Test {
 protected:
  StreamedRound stream(const runtime::CancellationToken& token = {}) {
    auto client = provider::ChatStreamClient::create(
        {provider_.base_url(), "m1", "sk-test", provider::ProviderKind::OpenAI});
    client.max_retries = 0;
    return stream_model_round(client, "m1", kMessages, std::nullopt, token,
                              [this](const std::string& text, bool reasoning) {
                                pieces_.emplace_back(text, reasoning);
                              });
  }

  FakeProvider provider_;
  Pieces pieces_;
};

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
       {chunk({{"reasoning_content", "plan"}}), chunk(json::object(), "max_tokens"),
        done_chunk()},
       {{"<thinking>\nplan", true}, {"\n</thinking>", true}},
       "max_tokens"},
      {"plain content has no tags",
       {chunk({{"content", "a"}}), chunk({{"content", "b"}}, "stop"), done_chunk()},
       {{"a", false}, {"b", false}},
       "stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pieces_.clear();
    provider_.push(ProviderScript::sse(c.chunks));
    const StreamedRound round = stream();
    EXPECT_EQ(pieces_, c.pieces);
    std::string shown;
    for (const auto& [text, reasoning] : c.pieces) shown += text;
    EXPECT_EQ(round.text, shown);
    EXPECT_EQ(round.finish_reason, c.finish);
    EXPECT_FALSE(round.error);
    EXPECT_FALSE(round.cancelled);
    EXPECT_TRUE(round.calls.empty());
  }
}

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

TEST_F(RoundStreamTest, AFailedStreamLeavesItsErrorAndNoCalls) {
  ProviderScript refused;
  refused.status = 500;
  refused.chunks = {R"({"error":"down"})"};
  provider_.push(refused);
  const StreamedRound round = stream();
  ASSERT_TRUE(round.error);
  EXPECT_NE(round.error->find("500"), std::string::npos) << *round.error;
  EXPECT_FALSE(round.cancelled);
  EXPECT_TRUE(round.calls.empty());
}

TEST_F(RoundStreamTest, ACancelledRoundShowsNothingAndReportsTheCancel) {
  provider_.push(zelk::testing::calls_reply({{"call-a", "zelk_list_dir"}}));
  runtime::CancellationToken token;
  token.cancel();
  const StreamedRound round = stream(token);
  EXPECT_TRUE(round.cancelled);
  EXPECT_TRUE(pieces_.empty());
  EXPECT_TRUE(round.calls.empty());
}

}  // namespace
}  // namespace zelk::turn
