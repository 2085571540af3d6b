/*
 * Checks that an answer carrying ready-made JSON text gives the same response line, byte for byte,
 * as the tree the text was dumped from, whether the line is built whole or written to a sink in
 * pieces. Plain strings, arrays and other binary values must not be mistaken for such text.
 */
#include "protocol/rendered_answer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "protocol/wire.h"
#include "support/captured_lines.h"

namespace zelk::protocol {
namespace {

using nlohmann::json;

TEST(RenderedAnswer, TheResponseLineTakesTheTextAsTheTreeWouldHaveBeenWritten) {
  // The values are awkward on purpose: non-ASCII text, a quote and a line break that need escapes,
  // and 2^64 - 1, which would lose digits as a double.
  const json tree = {{{"name", "\xC3\xA9t\xC3\xA9 \"q\"\n"}, {"size", 18446744073709551615u}},
                     nullptr,
                     json::object()};
  const std::string text = tree.dump();
  const json rendered = rendered_answer({text.begin(), text.end()});
  EXPECT_EQ(rendered_text(rendered), text);
  const std::string line = serialize_host_response("7", tree);
  EXPECT_EQ(line, "{\"id\":\"7\",\"ok\":true,\"result\":" + text + "}");
  EXPECT_EQ(serialize_host_response("7", rendered), line);
  // Written in pieces, the line is the same.
  zelk::testing::CapturedLines sink;
  write_host_response(sink, "7", rendered);
  write_host_response(sink, "8", std::unexpected(Error("no such file")));
  EXPECT_EQ(sink.lines(),
            (std::vector<std::string>{
                line, serialize_host_response("8", std::unexpected(Error("no such file")))}));
}

TEST(RenderedAnswer, OtherValuesAreNoRenderedText) {
  // Both binary values hold the bytes [], which are valid JSON, so the content alone must not make
  // a value count as rendered text.
  const json others[] = {
      "[1,2]",
      json::array({1, 2}),
      json::binary({'[', ']'}),
      json::binary({'[', ']'}, 1),
  };
  for (const json& value : others) EXPECT_FALSE(rendered_text(value)) << value.dump();
  // A binary value of another kind is still written the way the tree writes it.
  EXPECT_EQ(serialize_host_response("1", json::binary({1}, 2)),
            "{\"id\":\"1\",\"ok\":true,\"result\":{\"bytes\":[1],\"subtype\":2}}");
}

}  // namespace
}  // namespace zelk::protocol
