/*
 * Checks the JSON rows built from messages and from model ids. Both builders keep the input order,
 * and the dumps are compared as whole strings, so a changed key, order or null fails the test.
 */
#include "conversation/rows.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/text_parser.h"

namespace zelk::conversation {
namespace {

TEST(MessageRows, LowerCaseRolesAndNullToolFields) {
  const std::vector<Message> messages = {
      {"m1", Role::User, "hi", "t1", std::nullopt, std::nullopt},
      {"m2", Role::Tool, "{}", "t2", "call_1", "zelk_read_file"},
      {"m3", Role::System, "s", "t3", std::nullopt, std::nullopt},
      {"m4", Role::Assistant, "a", "t4", std::nullopt, std::nullopt},
  };
  // Roles are lower case in these rows, unlike the `User` and `Tool` spelling of the stored
  // records. Missing tool fields are written as null instead of being left out.
  EXPECT_EQ(zelk::json::dump_compact(messages_to_json(messages)),
            R"([{"content":"hi","id":"m1","role":"user","timestamp":"t1","tool_call_id":null,)"
            R"("tool_name":null},{"content":"{}","id":"m2","role":"tool","timestamp":"t2",)"
            R"("tool_call_id":"call_1","tool_name":"zelk_read_file"},{"content":"s","id":"m3",)"
            R"("role":"system","timestamp":"t3","tool_call_id":null,"tool_name":null},)"
            R"({"content":"a","id":"m4","role":"assistant","timestamp":"t4","tool_call_id":null,)"
            R"("tool_name":null}])");
}

TEST(ModelRows, TrackFollowsTheIdAndOrderIsKept) {
  // The match is case-sensitive and needs the full `morvek`: `morve` and `Morvek-2` both fall to
  // `third_party`.
  const std::pair<std::string, std::string_view> cases[] = {
      {"auto", "official_cloud"},  {"morvek-2.1", "official_cloud"}, {"morvek", "official_cloud"},
      {"Auto", "third_party"},     {"gpt-4o-mini", "third_party"},   {"morve", "third_party"},
      {"Morvek-2", "third_party"},
  };
  for (const auto& [id, track] : cases) EXPECT_EQ(model_track(id), track) << id;
  // `zeta` stays ahead of `auto`, so the rows are not sorted.
  EXPECT_EQ(zelk::json::dump_compact(collect_model_rows({"zeta", "auto"}, "generic")),
            R"([{"id":"zeta","label":"zeta","provider":"generic","track":"third_party"},)"
            R"({"id":"auto","label":"auto","provider":"generic","track":"official_cloud"}])");
}

}  // namespace
}  // namespace zelk::conversation
