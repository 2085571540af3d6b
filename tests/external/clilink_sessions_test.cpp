// Linked Mode's session commands over real stores under a test HOME: the newest text of a long
// session, and nothing of a file outside the stores, however a link leads there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "external/clilink.h"
#include "session_home.h"

namespace zelk::external {
namespace {

using nlohmann::json;

// Passes session commands to the handler and checks what it returns from files that helpers plant
// under a test home. A declined command is turned into an error, so a test has just two outcomes
// to tell apart, a JSON value or an error.
protocol::Answer clilink(std::string_view cmd, const json& args) {
  auto answer = handle_clilink_request(cmd, args);
  if (!answer) return std::unexpected(protocol::Error("declined: " + std::string(cmd)));
  return std::move(*answer);
}

TEST(ClilinkSessions, AReadOverItsBoundKeepsTheNewestText) {
  const auto session = testing::write_long_session();
  const auto read = clilink("clilink_session_read", {{"path", session.path}, {"max_chars", 1000}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["excerpt"], session.last_1000_chars);
}

TEST(ClilinkSessions, OnlyWhatLiesInTheStoresIsListedOrRead) {
  const auto planted = testing::plant_links_around_a_secret();
  const auto listed = clilink("clilink_session_list", {{"limit", 100}});
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> paths;
  for (const auto& row : (*listed)["sessions"]) paths.push_back(row["path"]);
  // Both lists are sorted because row order isn't checked here; equality then rules out missing
  // rows as well as extra ones.
  std::ranges::sort(paths);
  std::vector<std::string> inside;
  for (const auto& path : planted.inside) inside.push_back(path.string());
  std::ranges::sort(inside);
  EXPECT_EQ(paths, inside);
  // The whole answer is searched, so a secret word in any field fails the test.
  for (const auto word : testing::kSecretWords) {
    EXPECT_EQ(listed->dump().find(word), std::string::npos) << word << " in " << listed->dump();
  }

  for (const auto& path : planted.inside) {
    // session_id accepts a full path here, just as the path key does.
    const auto read = clilink("clilink_session_read", {{"session_id", path}});
    ASSERT_TRUE(read) << path << ": " << read.error();
    EXPECT_EQ((*read)["excerpt"], "inside");
  }
  for (const auto& path : planted.outside) {
    const auto read = clilink("clilink_session_read", {{"path", path}});
    ASSERT_FALSE(read) << path << " answered " << read->dump();
    // The refusal quotes the path as it was asked for.
    EXPECT_EQ(read.error().text, "session file lies outside its store: " + path.string());
  }
  // A name under the sessions folder with no file behind it gets the system's error text, not the
  // refusal above.
  const auto gone = testing::test_home() / ".codex/sessions/gone.jsonl";
  EXPECT_EQ(clilink("clilink_session_read", {{"path", gone}}).error().text,
            "No such file or directory");
}

}  // namespace
}  // namespace zelk::external
