#include "provider/sse_framing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelk::provider {
namespace {

using Events = std::vector<std::string>;

// The events of `body` handed over in pieces of `size` bytes, then its end.
Events framed(std::string_view body, std::size_t size) {
  SseFramer framer;
  Events events;
  for (std::size_t at = 0; at < body.size(); at += size) {
    EXPECT_TRUE(framer.feed(body.substr(at, size), events));
  }
  framer.finish(events);
  return events;
}

// Every cut of the body in two gives what the whole does.
void expect_same_at_every_cut(std::string_view body, const Events& expected) {
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    SseFramer framer;
    Events events;
    EXPECT_TRUE(framer.feed(body.substr(0, cut), events));
    EXPECT_TRUE(framer.feed(body.substr(cut), events));
    framer.finish(events);
    EXPECT_EQ(events, expected) << "cut at " << cut;
  }
}

TEST(SseFraming, EventsAreTheSameHoweverTheBodyIsCut) {
  struct Case {
    const char* name;
    std::string body;
    Events events;
  };
  const std::vector<Case> cases = {
      {"line feeds", "data: a\n\ndata: b\n\n", {"a", "b"}},
      {"CRLF", "data: a\r\n\r\ndata: b\r\n\r\n", {"a", "b"}},
      {"a CRLF is one line end", "data: a\r\ndata: b\r\n\r\n", {"a\nb"}},
      {"lone CR", "data: a\r\rdata: b\r\r", {"a", "b"}},
      {"line ends mixed", "data: a\rdata: b\ndata: c\r\n\n", {"a\nb\nc"}},
      {"data lines join with LF", "data: {\"x\":\ndata: 1}\n\n", {"{\"x\":\n1}"}},
      {"a byte-order mark at the start",
       "\xEF\xBB\xBF"
       "data: a\n\n",
       {"a"}},
      {"only one byte-order mark",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "data: a\n\n",
       {}},
      {"a mark's first bytes alone",
       "\xEF\xBB"
       "data: a\n\n",
       {}},
      {"data without its blank", "data:a\n\ndata:  b\n\n", {"a", " b"}},
      {"comments and other fields",
       ": keep-alive\nevent: delta\nid: 7\nretry: 100\ndata: a\nid\n\n",
       {"a"}},
      {"empty lines without data", "\n\n: c\n\nevent: x\n\n", {}},
      {"an empty data line", "data:\n\n", {""}},
      {"the last event without its empty line", "data: a\n\ndata: b\n", {"a", "b"}},
      {"a last line without its end is dropped", "data: a\n\ndata: b", {"a"}},
      {"characters split between pieces",
       "data: caf\xC3\xA9 \xE6\x97\xA5\n\n",
       {"caf\xC3\xA9 \xE6\x97\xA5"}},
      {"invalid bytes are replaced", "data: \xFF\n\n", {"\xEF\xBF\xBD"}},
      // Servers that leave out the empty line between events.
      {"a line that closes a value ends its event",
       "data: {\"a\":1}\ndata: [2]\ndata: [DONE]\ndata: {\"b\":3}",
       {"{\"a\":1}", "[2]", "[DONE]"}},
      {"a value over several lines joins until it closes",
       "data: {\"a\":\ndata:  [1, {\"b\":\"}]\\\"{\"}\ndata: ]}\ndata: {\"c\":3}\n",
       {"{\"a\":\n [1, {\"b\":\"}]\\\"{\"}\n]}", "{\"c\":3}"}},
      {"a value ends the data before it that is none",
       "data: ping\ndata: pong\ndata: {\"a\":1}\ndata: x\n\n",
       {"ping\npong", "{\"a\":1}", "x"}},
      {"text after a closed value waits for the empty line",
       "data: {\"a\":1} x\ndata: [2]\ndata: y\n\n",
       {"{\"a\":1} x", "[2]", "y"}},
      {"blank data before a value", "data:\ndata: {}\n\n", {"", "{}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(framed(c.body, c.body.size() + 1), c.events);
    EXPECT_EQ(framed(c.body, 1), c.events);
    EXPECT_EQ(framed(c.body, 7), c.events);
    expect_same_at_every_cut(c.body, c.events);
  }
}

// An event goes out as soon as its empty line arrives, not only at the next piece.
TEST(SseFraming, AnEventIsHandedOverWithThePieceThatEndsIt) {
  for (std::string_view end : {"\n\n", "\r\n\r\n", "\r\r"}) {
    SCOPED_TRACE(end);
    SseFramer framer;
    Events events;
    framer.feed("data: a", events);
    EXPECT_TRUE(events.empty());
    framer.feed(end, events);
    EXPECT_EQ(events, Events{"a"});
    framer.feed("\ndata: b\n\n", events);
    EXPECT_EQ(events, (Events{"a", "b"}));
  }
}

// Without empty lines between events, each goes out with the line that closes it: the text
// streams, and "[DONE]" is seen while the server still holds the connection.
TEST(SseFraming, AnEventWithoutItsEmptyLineIsHandedOverWithItsLastLine) {
  SseFramer framer;
  Events events;
  ASSERT_TRUE(framer.feed("data: {\"a\":\"x\"}\ndata: {\"a\":", events));
  EXPECT_EQ(events, Events{"{\"a\":\"x\"}"});
  ASSERT_TRUE(framer.feed("\"y\"}\r", events));
  EXPECT_EQ(events, (Events{"{\"a\":\"x\"}", "{\"a\":\"y\"}"}));
  ASSERT_TRUE(framer.feed("\ndata: [DONE]", events));
  EXPECT_EQ(events.size(), 2u);
  ASSERT_TRUE(framer.feed("\r\n", events));
  EXPECT_EQ(events.back(), "[DONE]");
}

// A line or an event past its limit fails the stream with its own text, in whichever piece
// it passes; the events before it are still handed over, and nothing after.
TEST(SseFraming, ALineOrAnEventPastItsLimitFails) {
  struct Case {
    const char* name;
    std::string body;
    Events before;
    std::string error;
  };
  const SseLimits limits{16, 32};
  const std::vector<Case> cases = {
      {"a line without its end",
       "data: [1]\n\ndata: 0123456789abcdefg",
       {"[1]"},
       "a line of the event stream exceeds 16 bytes"},
      {"a comment line", ": 0123456789abcdef\n", {}, "a line of the event stream exceeds 16 bytes"},
      {"data lines without an empty line",
       "data: 0123456789ab\ndata: 0123456789ab\ndata: 0123456789ab\n",
       {},
       "the data of one event exceeds 32 bytes"},
      {"a value that never closes",
       "data: [\"0123456789\ndata: 0123456789\ndata: 0123456789\n",
       {},
       "the data of one event exceeds 32 bytes"},
  };
  for (const auto& c : cases) {
    for (std::size_t size : {std::size_t{1}, std::size_t{5}, c.body.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(size));
      SseFramer framer(limits);
      Events events;
      std::optional<std::string> error;
      for (std::size_t at = 0; at < c.body.size() && !error; at += size) {
        if (auto fed = framer.feed(std::string_view(c.body).substr(at, size), events); !fed) {
          error = fed.error();
        }
      }
      EXPECT_EQ(error, c.error);
      auto again = framer.feed("data: [2]\n\n", events);
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error(), c.error);
      framer.finish(events);
      EXPECT_EQ(events, c.before);
    }
  }
  // At the limits themselves nothing fails.
  SseFramer framer(limits);
  Events events;
  EXPECT_TRUE(framer.feed("data: 0123456789\ndata: 0123456789\ndata: 0123\n\n", events));
  EXPECT_EQ(events, Events{"0123456789\n0123456789\n0123"});
}

// The default limits hold an event of 32 MiB on one line, arriving in the pieces a connection
// hands over; a byte more fails.
TEST(SseFraming, AThirtyTwoMebibyteEventPassesAndOneByteMoreFails) {
  const std::size_t limit = 32 * 1024 * 1024;
  for (std::size_t extra : {0, 1}) {
    std::string line = "data: [\"" + std::string(limit - 4 + extra, 'x') + "\"]\n";
    SseFramer framer;
    Events events;
    std::optional<std::string> error;
    for (std::size_t at = 0; at < line.size() && !error; at += 16 * 1024) {
      if (auto fed = framer.feed(std::string_view(line).substr(at, 16 * 1024), events); !fed) {
        error = fed.error();
      }
    }
    if (extra == 0) {
      EXPECT_FALSE(error);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].size(), limit);
    } else {
      EXPECT_EQ(error, "a line of the event stream exceeds 32 MiB");
      EXPECT_TRUE(events.empty());
    }
  }
}

}  // namespace
}  // namespace zelk::provider
