#include "provider/sse_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::provider {
namespace {

using Events = std::vector<std::string>;

// The events of `body` handed over in pieces of `size` bytes, then its end.
Events framed(std::string_view body, std::size_t size) {
  SseFramer framer;
  Events events;
  for (std::size_t at = 0; at < body.size(); at += size) framer.feed(body.substr(at, size), events);
  framer.finish(events);
  return events;
}

// Every cut of the body in two gives what the whole does.
void expect_same_at_every_cut(std::string_view body, const Events& expected) {
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    SseFramer framer;
    Events events;
    framer.feed(body.substr(0, cut), events);
    framer.feed(body.substr(cut), events);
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

}  // namespace
}  // namespace zelk::provider
