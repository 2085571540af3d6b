// The command-line session tools over real session stores under a test HOME: a model sees the
// newest text of a long session, and nothing of a file outside the stores.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../external/session_home.h"
#include "host_tools_fixture.h"

namespace zelk::host_tools::testing {
namespace {

using nlohmann::json;

TEST_F(HostToolsTest, ASessionReadOverItsBoundKeepsTheNewestText) {
  const auto session = zelk::testing::write_long_session();
  const auto read = json::parse(
      reply_text("zelk_cli_session_read", {{"session_id", session.path}, {"max_chars", 1000}}));
  EXPECT_EQ(read["excerpt"], session.last_1000_chars);
}

TEST_F(HostToolsTest, AModelListsAndReadsOnlyWhatLiesInTheStores) {
  const auto planted = zelk::testing::plant_links_around_a_secret();
  const auto list = reply_text("zelk_cli_session_list", {{"limit", 100}});
  for (const auto word : zelk::testing::kSecretWords) {
    EXPECT_EQ(list.find(word), std::string::npos) << word << " in " << list;
  }
  EXPECT_EQ(json::parse(list)["sessions"].size(), planted.inside.size()) << list;

  for (const auto& path : planted.inside) {
    EXPECT_EQ(json::parse(reply_text("zelk_cli_session_read", {{"session_id", path}}))["excerpt"],
              "inside");
  }
  for (const auto& path : planted.outside) {
    const auto read = call("zelk_cli_session_read", {{"session_id", path}});
    ASSERT_FALSE(read) << path << " answered " << *read;
    EXPECT_EQ(read.error(),
              "session_id is not a session listed by zelk_cli_session_list: " + path.string());
  }
}

}  // namespace
}  // namespace zelk::host_tools::testing
