// A turn's reply whatever event-stream framing the provider's server (or a proxy before it)
// uses, for every provider kind, with the body arriving in small pieces.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/wait.h"
#include "turn/turn_fixture.h"

namespace zelk::turn::testing {
namespace {

using zelk::testing::ProviderScript;

const std::vector<std::string> kDeltas = {"h\xC3\xA9llo", " w\xC3\xB6rld",
                                          " \xE6\x97\xA5\xE6\x9C\xAC"};
const std::string kReply = "h\xC3\xA9llo w\xC3\xB6rld \xE6\x97\xA5\xE6\x9C\xAC";

// The JSON texts of the events of a streamed reply of `kDeltas`, in the kind's vocabulary.
std::vector<std::string> reply_events(bool anthropic) {
  std::vector<json> docs;
  if (anthropic) {
    docs.push_back({{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", 3}}}}}});
    docs.push_back({{"type", "content_block_start"},
                    {"index", 0},
                    {"content_block", {{"type", "text"}, {"text", ""}}}});
    for (const auto& delta : kDeltas) {
      docs.push_back({{"type", "content_block_delta"},
                      {"index", 0},
                      {"delta", {{"type", "text_delta"}, {"text", delta}}}});
    }
    docs.push_back({{"type", "content_block_stop"}, {"index", 0}});
    docs.push_back({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}});
    docs.push_back({{"type", "message_stop"}});
  } else {
    for (const auto& delta : kDeltas) {
      docs.push_back({{"choices", {{{"index", 0}, {"delta", {{"content", delta}}}}}}});
    }
    docs.push_back(
        {{"choices", {{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}}}});
  }
  std::vector<std::string> out;
  for (const auto& doc : docs) out.push_back(doc.dump());
  if (!anthropic) out.push_back("[DONE]");
  return out;
}

struct Framing {
  const char* name;
  std::string start;                                     // before the first event
  std::function<std::string(const std::string&)> event;  // one event of the JSON text
};

std::string lines_of(const std::string& data, const std::string& end) {
  return "data: " + data + end + end;
}

const std::vector<Framing>& framings() {
  static const std::vector<Framing> all = {
      {"LF", "", [](const std::string& d) { return lines_of(d, "\n"); }},
      {"CRLF", "", [](const std::string& d) { return lines_of(d, "\r\n"); }},
      {"lone CR", "", [](const std::string& d) { return lines_of(d, "\r"); }},
      {"data over two lines", "",
       [](const std::string& d) {
         // The cut falls between two of the JSON's tokens, where a line feed is white space.
         const std::size_t cut = d.front() == '{' ? 1 : d.size();
         return "data: " + d.substr(0, cut) + "\ndata: " + d.substr(cut) + "\n\n";
       }},
      {"byte-order mark", "\xEF\xBB\xBF", [](const std::string& d) { return lines_of(d, "\n"); }},
      {"data: without its blank", "", [](const std::string& d) { return "data:" + d + "\n\n"; }},
      // Not an event stream by the rules, but what some servers send: each line an event.
      {"no empty line between events", "",
       [](const std::string& d) { return "data: " + d + "\n"; }},
      {"comments and fields", ": connected\n\n",
       [](const std::string& d) {
         return ": keep-alive\nevent: message\nid: 1\nretry: 1000\ndata: " + d + "\n\n";
       }},
  };
  return all;
}

std::vector<std::string> pieces_of(const std::string& body, std::size_t size) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < body.size(); at += size) pieces.push_back(body.substr(at, size));
  return pieces;
}

class StreamFramingTest : public TurnTest {};

TEST_F(StreamFramingTest, TheWholeReplyArrivesUnderEveryFramingForEveryKind) {
  struct Kind {
    const char* provider;
    const char* key_var;
    bool anthropic;
  };
  const Kind kinds[] = {{"openai", "OPENAI_API_KEY", false},
                        {"anthropic", "ANTHROPIC_API_KEY", true},
                        {"deepseek", "DEEPSEEK_API_KEY", false},
                        {"groq", "GROQ_API_KEY", false},
                        {"local-model", "OPENAI_API_KEY", false}};
  int n = 0;
  for (const auto& kind : kinds) {
    env_[kind.key_var] = "sk-test";
    const auto events = reply_events(kind.anthropic);
    for (const auto& framing : framings()) {
      std::string body = framing.start;
      for (const auto& event : events) body += framing.event(event);
      for (std::size_t size : {std::size_t{1}, std::size_t{7}}) {
        SCOPED_TRACE(std::string(kind.provider) + ", " + framing.name + ", pieces of " +
                     std::to_string(size));
        provider_.push(ProviderScript::sse(pieces_of(body, size)));
        json args = base_args();
        args["provider"] = kind.provider;
        args["conversation_id"] = "c" + std::to_string(n++);
        const auto result = run_turn(args);
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_EQ((*result)["reply"], kReply);
        EXPECT_EQ((*result)["stop_reason"], "completed");
      }
    }
  }
}

// A server that leaves out the empty lines ends its reply with "[DONE]" (or message_stop) and
// then holds the connection open: the turn ends there with the whole reply, after one
// request, while the server still holds.
TEST_F(StreamFramingTest, TheTurnEndsAtTheEndOfTheReplyWhileTheServerHoldsTheConnection) {
  for (const bool anthropic : {false, true}) {
    SCOPED_TRACE(anthropic ? "anthropic" : "openai");
    env_[anthropic ? "ANTHROPIC_API_KEY" : "OPENAI_API_KEY"] = "sk-test";
    std::string body;
    for (const auto& event : reply_events(anthropic)) body += "data: " + event + "\n";
    auto script = ProviderScript::sse(pieces_of(body, 7));
    script.hold_after_chunks = true;
    provider_.push(script);
    const std::size_t before = provider_.request_count();
    json args = base_args();
    args["provider"] = anthropic ? "anthropic" : "openai";
    args["conversation_id"] = anthropic ? "held-a" : "held-o";
    std::atomic<bool> ended = false;
    protocol::Answer result;
    std::thread turn([&] {
      result = run_turn(args);
      ended = true;
    });
    const bool ended_while_held = zelk::testing::wait_until([&] { return ended.load(); });
    provider_.release();
    turn.join();
    EXPECT_TRUE(ended_while_held);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ((*result)["reply"], kReply);
    EXPECT_EQ((*result)["stop_reason"], "completed");
    EXPECT_EQ(provider_.request_count(), before + 1);
  }
}

}  // namespace
}  // namespace zelk::turn::testing
