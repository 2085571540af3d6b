#include "protocol/rendered_answer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "protocol/wire.h"

namespace zelk::protocol {
namespace {

using nlohmann::json;

TEST(RenderedAnswer, TheResponseLineTakesTheTextAsTheTreeWouldHaveBeenWritten) {
  const json tree = {{{"name", "\xC3\xA9t\xC3\xA9 \"q\"\n"}, {"size", 18446744073709551615u}},
                     nullptr,
                     json::object()};
  const std::string text = tree.dump();
  EXPECT_EQ(rendered_text(rendered_answer(text)), text);
  EXPECT_EQ(serialize_host_response("7", rendered_answer(text)),
            serialize_host_response("7", tree));
  EXPECT_EQ(serialize_host_response("7", rendered_answer(text)),
            "{\"id\":\"7\",\"ok\":true,\"result\":" + text + "}");
}

TEST(RenderedAnswer, OtherValuesAreNoRenderedText) {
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
