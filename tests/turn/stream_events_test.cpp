/*
 * Compares the lines that emit_turn_stream_event writes with lines built here the plain way, by
 * filling a JSON tree, merging the extras into it and serializing it. The first test sends a table
 * of deltas, errors and extras straight into a capturing sink. The second puts a LineBatch between
 * the emitter and the sink, so that lines pass only on flush_to. Both build the expected lines
 * from the same TurnStream they emit with, so identifiers and the bridge flag agree on both sides.
 */
#include "turn/stream_events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "protocol/line_batch.h"
#include "protocol/wire.h"
#include "support/captured_lines.h"

namespace zelk::turn {
namespace {

using nlohmann::json;

// The lines as a value tree dumps them: the payload built as an object, extras merged in.
std::vector<std::string> tree_lines(const TurnStream& stream, const std::string& delta, bool done,
                                    const std::optional<std::string>& error, const json* extras) {
  const json error_value = error ? json(*error) : json(nullptr);
  // The order written here does not reach the text: json keeps object keys sorted, so "cancelled"
  // is dumped before "delta".
  json payload = {{"conversation_id", stream.conversation_id},
                  {"request_id", stream.request_id},
                  {"delta", delta},
                  {"done", done},
                  {"cancelled", false},
                  {"timed_out", false},
                  {"error", error_value}};
  const bool object_extras = extras && extras->is_object();
  if (object_extras) {
    // Extras are assigned after the own members and so win: with the extra "delta" set to
    // "replaced", this event carries "replaced".
    for (const auto& [key, value] : extras->items()) payload[key] = value;
  }
  std::vector<std::string> lines{protocol::serialize_host_event("agent-chat-stream", payload)};
  if (!stream.bridge) return lines;
  json response = {{"request_id", stream.request_id},
                   {"agent_id", stream.agent_id.value_or("supervisor")},
                   {"delta", delta},
                   {"done", done},
                   {"error", error_value}};
  if (object_extras) {
    // Only these three extras cross into the bridge line. A replaced "delta" does not, so there
    // the two lines of one event differ.
    for (const char* key : {"cancelled", "pending_approvals", "tool_result"}) {
      if (extras->contains(key)) response[key] = (*extras)[key];
    }
  }
  lines.push_back(protocol::serialize_host_event("chat-response", response));
  return lines;
}

struct Case {
  const char* name;
  std::string conversation_id;
  std::string delta;
  bool done;
  std::optional<std::string> error;
  std::optional<json> extras;
  bool bridge;
  std::optional<std::string> agent_id;
};

TEST(StreamEvents, LinesAreByteForByteWhatTheTreeDumps) {
  // The literal is split because a hex escape takes in every hex digit that follows: "\xfeb" would
  // be read as one escape. The last byte opens a two-byte character that never ends.
  const std::string invalid_utf8 =
      "a\xff\xfe"
      "b\xc3";
  const std::vector<Case> cases = {
      {"plain delta", "c1", "tok ", false, std::nullopt,
       json{{"round", 1}, {"exec_model", "m"}, {"user_model", "u"}}, false, std::nullopt},
      {"empty strings", "", "", true, std::string(), std::nullopt, false, std::nullopt},
      {"escapes", "c\"\\", "line\n\t\"quoted\" \\ \x01\x1f", false, "bad\r\n",
       json{{"channel", "reasoning"}}, false, std::nullopt},
      {"non-ASCII", "ç", "héllo 世界 🎉", false, std::nullopt, json{{"round", 0}}, true, "αγεντ"},
      {"invalid UTF-8", invalid_utf8, invalid_utf8, false, invalid_utf8, json{{"note", "x"}}, true,
       std::nullopt},
      {"extras replace own members and sort among them", "c", "d", true, std::nullopt,
       json{{"cancelled", true},
            {"delta", "replaced"},
            {"zz", nullptr},
            {"aa", json::array({1, -2, 2.5})},
            {"pending_approvals", 3},
            {"tool_result", {{"ok", true}}},
            {"timed_out", true}},
       true, "agent-7"},
      {"extras that are no object are ignored", "c", "d", false, "e", json::array({1, 2}), true,
       std::nullopt},
      {"an empty object of extras", "c", "d", false, std::nullopt, json::object(), false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zelk::testing::CapturedLines sink;
    TurnStream stream{&sink, c.conversation_id, "req-1", c.bridge, c.agent_id};
    // Absent extras become a null pointer, while the array case passes a real pointer and so
    // reaches the check for an object.
    const json* extras = c.extras ? &*c.extras : nullptr;
    emit_turn_stream_event(stream, c.delta, c.done, c.error, extras);
    EXPECT_EQ(sink.lines(), tree_lines(stream, c.delta, c.done, c.error, extras));
  }
}

TEST(StreamEvents, HeldLinesReachTheSinkWholeAndInOrder) {
  protocol::LineBatch held;
  zelk::testing::CapturedLines sink;
  TurnStream stream{&held, "c", "r", true, std::nullopt};
  emit_turn_stream_event(stream, "one", false, std::nullopt);
  emit_turn_stream_event(stream, "two\nlines", false, std::nullopt);
  EXPECT_TRUE(sink.lines().empty());
  held.flush_to(sink);
  held.flush_to(sink);  // nothing held twice

  // The stream is bridged, so two events make four lines. The line feed in the second delta is
  // escaped by JSON and does not split its line.
  std::vector<std::string> expected = tree_lines(stream, "one", false, std::nullopt, nullptr);
  for (auto& line : tree_lines(stream, "two\nlines", false, std::nullopt, nullptr)) {
    expected.push_back(line);
  }
  EXPECT_EQ(sink.lines(), expected);
}

}  // namespace
}  // namespace zelk::turn
