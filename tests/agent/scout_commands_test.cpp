// The scout digest commands over a real store.
#include <gtest/gtest.h>

#include "agent_fixture.h"

namespace zelk::agent::testing {
namespace {

// Drives the scout digest commands by name and compares the JSON they answer with the stored row.
// SetUp puts conversation "c" in the store without loading it, so the first command that names it
// has to fetch it. Each test then reads, replaces or adds to the digest and checks the answer, the
// error text or the saved copy. Limits are tested by filling a list past its end and looking at
// which entries remain, so the calls within one test build on each other and their order matters.
class ScoutCommandsTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    store_row(conversation::new_conversation("c", "t"));  // only in the store at first
  }
  // Reads the digest from the stored row rather than from the loaded conversation, so equality
  // with a command's answer shows the change was saved. A row for `id` must exist, because the
  // result is dereferenced unchecked.
  json digest_in_store(const std::string& id) {
    return stored(id)->body["session_memory"]["scout_digest"];
  }
};

TEST_F(ScoutCommandsTest, RefusalsComeFirstAndNoCommandCreatesAConversation) {
  struct Case {
    std::string cmd;
    json args;
    std::string error;
  };
  // The rows fix the order of the checks: id, then the digest or text, then the lookup. A value of
  // the wrong type counts as missing, as with id 3 or text 5. A null digest is different: it
  // counts as present, goes to the reader and fails there with a type error.
  const Case cases[] = {
      {"agent_scout_get", nullptr, "conversation_id required"},
      {"agent_scout_set", {{"id", 3}, {"digest", json::object()}}, "conversation_id required"},
      // "digest required" before the conversation is looked for.
      {"agent_scout_set", {{"id", "ghost"}}, "digest required"},
      {"agent_scout_set",
       {{"id", "c"}, {"digest", nullptr}},
       "invalid type: null, expected struct DuvuvEvediz"},
      {"agent_scout_absorb_text", {{"id", "ghost"}, {"text", 5}}, "text required"},
      {"agent_scout_get", {{"id", "ghost"}}, "Conversation not found: ghost"},
      {"agent_scout_absorb_text",
       {{"id", "ghost"}, {"text", "- q: x"}},
       "Conversation not found: ghost"},
      {"agent_scout_absorb_sources", {{"id", "ghost"}}, "Conversation not found: ghost"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.cmd, c.args), c.error) << c.cmd << c.args;
  // A refused lookup leaves no trace, neither in the loaded table nor in the store.
  EXPECT_FALSE(in_table("ghost"));
  EXPECT_FALSE(stored("ghost"));
}

TEST_F(ScoutCommandsTest, GetAnswersTheEmptyDigestOfANewConversation) {
  // The id is accepted under `conversationId` as well as under `id`.
  const json digest = ok("agent_scout_get", {{"conversationId", "c"}});
  // The exact count makes this fail when a field is added to the answer or dropped from it.
  EXPECT_EQ(digest.size(), 13u);
  EXPECT_EQ(digest["goal"], nullptr);
  // A digest nobody has set has empty labels here, while one read from an empty object gets
  // "heuristic" and the like.
  EXPECT_EQ(digest["parse_quality"], "");
  EXPECT_EQ(digest["confidence"], "");
  EXPECT_TRUE(digest["sources"].empty());
  EXPECT_TRUE(in_table("c"));  // loaded from the store
}

TEST_F(ScoutCommandsTest, SetReplacesTheDigestAsGivenAndSavesIt) {
  const json given{{"goal", "Find the leak"},
                   {"risks", {"r1"}},
                   {"sources", json::array({{{"title", "T"}, {"url", "https://a"}}})},
                   {"updated_at", "2020-01-01T00:00:00Z"},
                   {"unknown", 1}};
  json digest = ok("agent_scout_set", {{"id", "c"}, {"digest", given}});
  EXPECT_EQ(digest["goal"], "Find the leak");
  EXPECT_EQ(digest["updated_at"], "2020-01-01T00:00:00Z");  // no stamp of its own
  // `given` has no confidence, so this value comes from the reader's defaults. The unknown key
  // does not get the digest refused.
  EXPECT_EQ(digest["confidence"], "medium");
  EXPECT_EQ(digest_in_store("c"), digest);

  // An empty object resets to the reader's defaults.
  digest = ok("agent_scout_set", {{"id", "c"}, {"digest", json::object()}});
  EXPECT_EQ(digest["parse_quality"], "heuristic");
  EXPECT_EQ(digest["goal"], nullptr);
  EXPECT_TRUE(digest["risks"].empty());

  // A bad digest changes nothing.
  EXPECT_FALSE(
      error("agent_scout_set", {{"id", "c"}, {"digest", {{"risks", "not a list"}}}}).empty());
  // `digest` still holds the answer of the reset above, so this compares the state after the
  // failed set with the last good one.
  EXPECT_EQ(ok("agent_scout_get", {{"id", "c"}}), digest);
}

TEST_F(ScoutCommandsTest, AbsorbTextTakesLinksRisksAndQuestionsOnly) {
  // Four near misses: plain prose, a capital Q where the marker is lower case, a link without a
  // title, and a link whose scheme is ftp.
  json digest =
      ok("agent_scout_absorb_text",
         {{"id", "c"}, {"text", "nothing to see\n- Q: capital\n[](https://x)\n[a](ftp://y)"}});
  EXPECT_EQ(digest["updated_at"], "");  // unchanged, but saved all the same
  EXPECT_EQ(digest["source"], "");
  EXPECT_TRUE(digest["open_questions"].empty());
  EXPECT_TRUE(digest["sources"].empty());

  digest = ok("agent_scout_absorb_text",
              {{"id", "c"},
               {"text", "See [Docs](https://docs.example/a).\n- risk: races\n- q:   why?  "},
               {"source", "reviewer"}});
  // The spaces around the question are trimmed: "- q:   why?  " is kept as "why?".
  EXPECT_EQ(digest["open_questions"], json::array({"why?"}));
  EXPECT_EQ(digest["risks"], json::array({"races"}));
  ASSERT_EQ(digest["sources"].size(), 1u);
  EXPECT_EQ(digest["sources"][0]["url"], "https://docs.example/a");
  EXPECT_EQ(digest["source"], "reviewer");
  EXPECT_EQ(digest["parse_quality"], "heuristic");
  EXPECT_NE(digest["updated_at"], "");
  EXPECT_EQ(digest_in_store("c"), digest);

  // The default label.
  EXPECT_EQ(ok("agent_scout_absorb_text", {{"id", "c"}, {"text", "- risk: more"}})["source"],
            "assistant");
}

TEST_F(ScoutCommandsTest, AbsorbSourcesMergesByUrlAndKeepsTheNewest) {
  auto source = [](int i) {
    return json{{"title", "t" + std::to_string(i)}, {"url", "https://s/" + std::to_string(i)}};
  };
  json list = json::array();
  for (int i = 0; i < 20; ++i) list.push_back(source(i));
  json digest = ok("agent_scout_absorb_sources", {{"id", "c"}, {"sources", list}, {"note", "n0"}});
  EXPECT_EQ(digest["sources"].size(), 20u);
  EXPECT_EQ(digest["source"], "web_search");
  EXPECT_EQ(digest["parse_quality"], "structured");

  // The same urls again add nothing; five new ones push the oldest out.
  for (int i = 15; i < 25; ++i) list.push_back(source(i));
  // The list now has 30 entries, 0 to 19 followed by 15 to 24, but only 25 distinct urls. With
  // room for 24, s/0 drops out, so index 0 holds s/1 and index 23 holds s/24.
  digest = ok("agent_scout_absorb_sources", {{"id", "c"}, {"sources", list}});
  ASSERT_EQ(digest["sources"].size(), 24u);
  EXPECT_EQ(digest["sources"][0]["url"], "https://s/1");
  EXPECT_EQ(digest["sources"][23]["url"], "https://s/24");
  for (int i = 1; i <= 20; ++i) {
    digest = ok("agent_scout_absorb_sources", {{"id", "c"}, {"note", "n" + std::to_string(i)}});
  }
  // With n0 from the first call, 21 notes were given (n0 to n20). The list keeps 20, so n0 is gone
  // and n1 leads.
  ASSERT_EQ(digest["notes"].size(), 20u);
  EXPECT_EQ(digest["notes"][0], "n1");

  // `sources` wins over `json`; a present null is read and refused, changing nothing.
  const std::string search =
      R"({"results":[{"link":"https://r/1","title":"R1","description":"d"}]})";
  EXPECT_EQ(ok("agent_scout_absorb_sources",
               {{"id", "c"}, {"sources", json::array()}, {"json", search}})["sources"]
                .size(),
            24u);
  const json before = ok("agent_scout_get", {{"id", "c"}});
  EXPECT_FALSE(error("agent_scout_absorb_sources", {{"id", "c"}, {"sources", nullptr}}).empty());
  EXPECT_EQ(ok("agent_scout_get", {{"id", "c"}}), before);

  digest = ok("agent_scout_absorb_sources", {{"id", "c"}, {"card", search}});
  // `card` is read like `json`, and a result's `link` and `description` become `url` and
  // `snippet`. The list was full, so the new source takes the last place and the oldest one
  // leaves.
  EXPECT_EQ(digest["sources"][23]["url"], "https://r/1");
  EXPECT_EQ(digest["sources"][23]["snippet"], "d");
  // Unreadable or empty results are no error.
  for (const char* text : {"not json", R"({"results":[]})"}) {
    EXPECT_EQ(ok("agent_scout_absorb_sources", {{"id", "c"}, {"json", text}})["sources"].size(),
              24u);
  }
}

}  // namespace
}  // namespace zelk::agent::testing
