/*
 * Holds the direct writers of response and event lines to a plain reference: joined_response and
 * joined_event dump each part with dump_compact and glue the pieces together. The test then runs
 * both writers over a grid of ids and values and compares the text byte for byte.
 */
#include "protocol/wire.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "json/text_parser.h"

namespace zelk::protocol {
namespace {

using nlohmann::json;
using zelk::json::dump_compact;

// The lines as they were joined from the tree's dumps before they were written directly.
std::string joined_response(std::string_view id, const Answer& answer) {
  const std::string head = "{\"id\":" + dump_compact(json(std::string(id)));
  // This asks whether the answer holds a value, not what the value is, so a JSON null still gives
  // `"ok":true,"result":null`.
  if (!answer)
    return head + ",\"ok\":false,\"error\":" + dump_compact(json(answer.error().text)) + "}";
  return head + ",\"ok\":true,\"result\":" + dump_compact(*answer) + "}";
}

std::string joined_event(std::string_view name, const json& payload) {
  return "{\"event\":" + dump_compact(json(std::string(name))) +
         ",\"payload\":" + dump_compact(payload) + "}";
}

TEST(WireLines, ResponsesAndEventsAreTheJoinedDumpsOfTheirParts) {
  const std::string page(100000, 'p');
  // The number above the signed 64-bit range, the stray 0xFF and the cut-off three-byte character
  // are where a direct writer could part from the dump.
  const json values[] = {
      nullptr,
      true,
      -7,
      std::numeric_limits<std::uint64_t>::max(),
      2.5,
      "",
      "r\xC3\xA9sum\xC3\xA9 \"q\" \\ \x01\x1F\n\t \xFF cut \xE2\x82",
      json::array(),
      json::object(),
      {{"text", page + "\xE2\x82\xAC\n" + page}, {"title", "T"}, {"ok", true}},
      {{"rows",
        {{{"a", 1}, {"b", {1.5, nullptr, "x"}}}, json::object(), json::array({json::array()})}},
       {"z\xFF", json::binary({1, 2}, 9)}},
  };
  const std::string ids[] = {"1", "", "id \"q\" \xFF\n"};
  for (const json& value : values) {
    for (const std::string& id : ids) {
      EXPECT_EQ(serialize_host_response(id, value), joined_response(id, value)) << id;
      EXPECT_EQ(serialize_host_event(id, value), joined_event(id, value)) << id;
    }
  }
  // An empty error text must still be written as `"error":""`.
  for (const std::string& text : {std::string("failed: \"x\" \xFF"), std::string()}) {
    const Answer refused = std::unexpected(Error(text));
    EXPECT_EQ(serialize_host_response("9", refused), joined_response("9", refused));
  }
}

}  // namespace
}  // namespace zelk::protocol
