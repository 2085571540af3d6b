// The excerpt and continue-prompt commands over real session stores under a test HOME: the
// newest text of a long session, and nothing of a file outside the stores.
#include <gtest/gtest.h>

#include "../external/session_home.h"
#include "agent_fixture.h"

namespace zelk::agent::testing {
namespace {

// Drives the excerpt, continue-prompt and list commands over session files that shared helpers
// write under the stores. The helpers hand back the paths and the expected text, so each test
// compares answers with what was really written. The method below rebuilds a whole continue prompt
// around an excerpt.
class ExternalSessionCommands : public AgentWithoutStore {
 protected:
  // Kind `codex` and session id `s` are fixed in this text, so a test must send exactly those two;
  // only the excerpt varies.
  std::string continue_prompt_of(const std::string& excerpt) const {
    return "Continuing from external codex session `s`.\nTerminal resume command: `codex resume "
           "s`\nRecent transcript excerpt:\n---\n" +
           excerpt + "\n---\nContinue the work in zelk Agent Chat. Prefer actionable next steps.";
  }
};

TEST_F(ExternalSessionCommands, AnExcerptOverItsBoundKeepsTheNewestText) {
  const auto session = zelk::testing::write_long_session();
  EXPECT_EQ(ok("agent_external_session_excerpt", {{"path", session.path}, {"max_chars", 1000}}),
            session.last_1000_chars);
  const auto prompt = ok("agent_external_session_continue_prompt",
                         {{"path", session.path}, {"kind", "codex"}, {"session_id", "s"}});
  // No max_chars is sent here, so only the end is compared: the newest line must stand directly
  // before the closing fence.
  EXPECT_TRUE(prompt.get<std::string>().ends_with(
      "THE NEWEST LINE\n---\nContinue the work in zelk Agent Chat. Prefer actionable next steps."))
      << prompt;
}

TEST_F(ExternalSessionCommands, OnlyFilesInTheStoresAreRead) {
  const auto planted = zelk::testing::plant_links_around_a_secret();
  for (const auto& path : planted.inside) {
    EXPECT_EQ(ok("agent_external_session_excerpt", {{"path", path}}), "inside") << path;
    EXPECT_EQ(ok("agent_external_session_continue_prompt",
                 {{"path", path}, {"kind", "codex"}, {"session_id", "s"}}),
              continue_prompt_of("inside"));
  }
  for (const auto& path : planted.outside) {
    const auto refused = "session file lies outside its store: " + path.string();
    EXPECT_EQ(error("agent_external_session_excerpt", {{"path", path}}), refused);
    // Neither kind nor session id is sent, yet the answer is still the refusal of the path.
    EXPECT_EQ(error("agent_external_session_continue_prompt", {{"path", path}}), refused);
  }
  const auto listed = ok("agent_external_sessions_list", {{"scope", "all"}, {"limit", 100}});
  EXPECT_EQ(listed["sessions"].size(), planted.inside.size()) << listed.dump();
  for (const auto word : zelk::testing::kSecretWords) {
    // The whole answer is searched, so a secret word in any listed field fails the test.
    EXPECT_EQ(listed.dump().find(word), std::string::npos) << word << " in " << listed.dump();
  }
}

}  // namespace
}  // namespace zelk::agent::testing
