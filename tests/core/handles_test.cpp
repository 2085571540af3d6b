/*
 * Checks how text handles such as "pane:<uuid>" are parsed and written. Parsing accepts several
 * spellings of the UUID after the prefix, while writing yields the lower-case, hyphenated one, so
 * a handle may change its text on a round trip but not its id. Errors are compared word for word.
 */
#include "core/handles.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::core {
namespace {

// Already in canonical form, so the expected handles can be built from it. Its 36 characters also
// fix the lengths and positions in the error cases.
constexpr const char* kId = "0f8faa2b-5b1e-4c8a-9c5d-3e2a1b0c9d8e";

TEST(Handles, ParseEveryUuidFormAndWriteTheCanonicalOne) {
  const auto expected = text::Uuid::parse(kId).value();
  for (const char* form :
       {"0f8faa2b-5b1e-4c8a-9c5d-3e2a1b0c9d8e", "0F8FAA2B5B1E4C8A9C5D3E2A1B0C9D8E",
        "{0f8faa2b-5b1e-4c8a-9c5d-3e2a1b0c9d8e}",
        "urn:uuid:0f8faa2b-5b1e-4c8a-9c5d-3E2A1B0C9D8E"}) {
    const std::string rest = form;
    EXPECT_EQ(parse_workspace_handle("workspace:" + rest), expected) << form;
    EXPECT_EQ(parse_entity_handle("pane:" + rest, "pane"), expected) << form;
    EXPECT_EQ(parse_entity_handle("surface:" + rest, "surface"), expected) << form;
  }
  EXPECT_EQ(workspace_handle(expected), std::string("workspace:") + kId);
  EXPECT_EQ(pane_handle(expected), std::string("pane:") + kId);
  EXPECT_EQ(surface_handle(expected), std::string("surface:") + kId);

  const auto fresh = text::Uuid::new_v4();
  // A new random id shows that the round trip does not depend on the fixed one.
  EXPECT_EQ(parse_entity_handle(surface_handle(fresh), "surface"), fresh);
}

TEST(Handles, ParseErrorsAreExact) {
  const std::string id = kId;
  struct Case {
    std::string text;
    const char* kind;  // nullptr: a workspace handle
    std::string error;
  };
  // The prefix must match exactly, including case, colon and no leading space; otherwise the whole
  // handle is refused. Once it matches, the error describes the id. Character positions count from
  // 1 after the prefix, so a newline behind the 36 characters is found at 37. Groups count from 0:
  // cutting the id to 35 characters leaves group 4, the last, with 11 digits instead of 12.
  const Case cases[] = {
      {"workspace:", nullptr, "invalid workspace id: invalid length: found 0"},
      {"Workspace:" + id, nullptr, "invalid workspace handle, expected workspace:<uuid>"},
      {" workspace:" + id, nullptr, "invalid workspace handle, expected workspace:<uuid>"},
      {"workspace", nullptr, "invalid workspace handle, expected workspace:<uuid>"},
      {"", nullptr, "invalid workspace handle, expected workspace:<uuid>"},
      {"pane:" + id, nullptr, "invalid workspace handle, expected workspace:<uuid>"},
      {"workspace: " + id, nullptr, "invalid workspace id: invalid character: found ` ` at 1"},
      {"workspace:" + id.substr(0, 35), nullptr,
       "invalid workspace id: invalid group length in group 4: expected 12, found 11"},
      {"workspace:0f8faa2b-5b1e", nullptr,
       "invalid workspace id: invalid group count: expected 5, found 2"},
      {"surface:" + id, "pane", "invalid pane handle, expected pane:<uuid>"},
      {"pane", "pane", "invalid pane handle, expected pane:<uuid>"},
      {"PANE:" + id, "pane", "invalid pane handle, expected pane:<uuid>"},
      {"pane:xyz", "pane", "invalid pane id: invalid character: found `x` at 1"},
      {"surface:", "surface", "invalid surface id: invalid length: found 0"},
      {"pane:" + id, "surface", "invalid surface handle, expected surface:<uuid>"},
      {"surface:" + id + "\n", "surface",
       "invalid surface id: invalid character: found `\n` at 37"},
  };
  for (const auto& c : cases) {
    const auto parsed =
        c.kind ? parse_entity_handle(c.text, c.kind) : parse_workspace_handle(c.text);
    // Stops here if parsing succeeded, because error() may only be read when there is no value.
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace zelk::core
