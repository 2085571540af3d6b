/*
 * Checks the upkeep of a scout digest: taking in search results, picking links, risks and
 * questions out of plain text, and rendering the digest as a prompt of limited length. The
 * absorbing functions change the digest in place and stamp its update time, except when text
 * offers nothing to take. Search results are treated as structured and free of repeats, while text
 * is only a heuristic source. The mission chip prompts are checked at the end.
 */
#include "conversation/scout_digest_upkeep.h"

#include <gtest/gtest.h>

#include "conversation/mission_chips.h"
#include "text/rfc3339.h"
#include "text/utf8.h"

namespace zelk::conversation {
namespace {

// The members of a braced list are evaluated from left to right, so the title is built from `url`
// before `url` is moved away. Swapping the two would build the title from a moved-from string.
ScoutSource source(std::string url) {
  return {"title " + url, std::move(url), std::nullopt};
}

std::vector<std::string> urls(const DuvuvEvediz& d) {
  std::vector<std::string> out;
  for (const auto& s : d.sources) out.push_back(s.url);
  return out;
}

// The exact time cannot be known, so only the form is checked. The offset has to be written as
// `+00:00`; a `Z` would fail.
void expect_stamped_now(const DuvuvEvediz& d) {
  EXPECT_TRUE(text::parse_rfc3339(d.updated_at)) << d.updated_at;
  EXPECT_TRUE(d.updated_at.ends_with("+00:00")) << d.updated_at;
}

TEST(AbsorbSearch, SkipsKnownUrlsAndMarksTheDigestStructured) {
  DuvuvEvediz d;
  d.sources = {source("u1")};
  d.parse_quality = "heuristic";
  // `u1` is already in the digest and `u2` comes twice in the batch, so the check for known URLs
  // must also see sources added during the same call.
  absorb_search_into_scout_digest(d, {source("u1"), source("u2"), source("u2"), source("u3")},
                                  "from zelk_web_search");
  EXPECT_EQ(urls(d), (std::vector<std::string>{"u1", "u2", "u3"}));
  EXPECT_EQ(d.sources[0].title, "title u1");  // the one already there stays
  EXPECT_EQ(d.notes, (std::vector<std::string>{"from zelk_web_search"}));
  EXPECT_EQ(d.source, "web_search");
  EXPECT_EQ(d.parse_quality, "structured");
  expect_stamped_now(d);
}

// Both caps drop from the front. Of 30 sources the last 24 stay, so the first one left is number
// 30 - 24 = 6; the 21st note pushes out `note 0`.
TEST(AbsorbSearch, KeepsTheNewest24SourcesAnd20Notes) {
  DuvuvEvediz d;
  for (int i = 0; i < 20; ++i) d.notes.push_back("note " + std::to_string(i));
  std::vector<ScoutSource> batch;
  for (int i = 0; i < 30; ++i) batch.push_back(source("u" + std::to_string(i)));
  absorb_search_into_scout_digest(d, batch, "note 20");

  ASSERT_EQ(d.sources.size(), 24u);
  EXPECT_EQ(d.sources.front().url, "u6");
  EXPECT_EQ(d.sources.back().url, "u29");
  ASSERT_EQ(d.notes.size(), 20u);
  EXPECT_EQ(d.notes.front(), "note 1");
  EXPECT_EQ(d.notes.back(), "note 20");
}

TEST(AbsorbSearch, WithoutSourcesOrNoteStillMarksTheDigest) {
  // An empty note and no note at all are treated alike: neither adds an entry, yet the digest is
  // still marked and stamped.
  for (const std::optional<std::string>& note :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    DuvuvEvediz d;
    absorb_search_into_scout_digest(d, {}, note);
    EXPECT_TRUE(d.notes.empty());
    EXPECT_EQ(d.source, "web_search");
    EXPECT_EQ(d.parse_quality, "structured");
    expect_stamped_now(d);
  }
}

TEST(AbsorbText, TakesLinksRisksAndQuestionsLineByLine) {
  DuvuvEvediz d;
  // At most one link is taken from a line, so `x` is passed over after `docs`. A link needs a
  // title, a closing parenthesis and an http or https address, which rules out the empty, `ftp`
  // and unclosed ones. A risk line is also searched for a link, so the `guide` line adds both a
  // risk and a source. A bare `- q:` still adds an empty question.
  absorb_text_into_scout_digest(d,
                                "Intro line\r\n"
                                "  - risk:   flaky test  \r\n"
                                "- q:\n"
                                "See [docs](https://docs.invalid/a) and [x](https://x.invalid)\n"
                                "[](https://empty.invalid)\n"
                                "[ftp](ftp://files.invalid)\n"
                                "odd ](x) [y\n"
                                "- risk: see [guide](http://guide.invalid)\n"
                                "[unclosed](https://u.invalid",
                                "assistant");
  EXPECT_EQ(d.risks, (std::vector<std::string>{"flaky test", "see [guide](http://guide.invalid)"}));
  EXPECT_EQ(d.open_questions, (std::vector<std::string>{""}));
  EXPECT_EQ(urls(d), (std::vector<std::string>{"https://docs.invalid/a", "http://guide.invalid"}));
  EXPECT_EQ(d.sources[0].title, "docs");
  EXPECT_EQ(d.sources[0].snippet, std::nullopt);
  EXPECT_EQ(d.source, "assistant");
  EXPECT_EQ(d.parse_quality, "heuristic");
  expect_stamped_now(d);
}

TEST(AbsorbText, KeepsAQualityAlreadySetAndDuplicateLinks) {
  // Text absorption fills in `heuristic` only when no quality is set, so it does not downgrade a
  // digest already marked structured. Unlike search absorption, it does not skip URLs that are
  // already there.
  DuvuvEvediz d;
  d.parse_quality = "structured";
  absorb_text_into_scout_digest(d, "[a](https://a.invalid)\n[a](https://a.invalid)", "reply");
  EXPECT_EQ(d.sources.size(), 2u);
  EXPECT_EQ(d.parse_quality, "structured");
}

TEST(AbsorbText, NothingToTakeLeavesTheDigestUntouched) {
  DuvuvEvediz d;
  d.source = "web_search";
  d.updated_at = "2025-01-01T00:00:00+00:00";
  const DuvuvEvediz before = d;
  // With nothing found, neither the source label nor the time may change; comparing the whole
  // digest covers both.
  absorb_text_into_scout_digest(d, "plain prose\nno links ](here)\n", "assistant");
  EXPECT_EQ(d, before);
}

TEST(ScoutDigestPrompt, IsEmptyWithoutAnythingButVerifyHints) {
  DuvuvEvediz d;
  // Verify hints alone do not make a digest worth rendering, and a goal of blanks counts as no
  // goal. Once there is a real goal, the hints are printed with the rest.
  d.verify_hints = {"run tests"};
  d.goal = "  \t";
  EXPECT_TRUE(is_scout_digest_empty(d));
  EXPECT_EQ(render_scout_digest_prompt(d, 2400), "");
  d.goal = "ship";
  EXPECT_FALSE(is_scout_digest_empty(d));
}

TEST(ScoutDigestPrompt, WritesEverySectionInOrder) {
  DuvuvEvediz d;
  d.goal = "ship it";
  d.confidence = "medium";
  d.parse_quality = "structured";
  // Some fields are set but left out of the prompt: the `low` confidence of a path, the id `c2`
  // and the source's snippet. A missing reason or hint drops its separator too, as `- src/b.rs`
  // shows.
  d.paths = {{"src/a.rs", "entry", std::nullopt}, {"src/b.rs", std::nullopt, "low"}};
  d.candidates = {{std::nullopt, "cache bug", "high", std::nullopt, "fix"},
                  {"c2", "typo", "low", std::nullopt, std::nullopt}};
  d.sources = {{"Docs", "https://docs.invalid", "snippet"}};
  d.risks = {"r1"};
  d.open_questions = {"q1"};
  d.verify_hints = {"v1"};
  d.notes = {"n1"};
  EXPECT_EQ(render_scout_digest_prompt(d, 2400),
            "## Scout digest (host IR · do not re-explore unless stale)\n"
            "Goal: ship it\n"
            "Confidence: medium · quality: structured\n"
            "### Paths\n- src/a.rs — entry\n- src/b.rs\n"
            "### Candidates\n- (high) cache bug [fix]\n- (low) typo\n"
            "### Sources\n- [Docs](https://docs.invalid)\n"
            "### Risks\n- r1\n"
            "### Open questions\n- q1\n"
            "### Verify\n- v1\n"
            "### Notes\n- n1");
}

TEST(ScoutDigestPrompt, ListsAreCappedAndTheTextFitsTheLimit) {
  DuvuvEvediz d;
  // The path list stops after 12 entries, so `p0` to `p11` are shown and `p12` to `p14` are not.
  for (int i = 0; i < 15; ++i) d.paths.push_back({"p" + std::to_string(i), std::nullopt, {}});
  std::string prompt = render_scout_digest_prompt(d, 2400);
  EXPECT_NE(prompt.find("- p11"), std::string::npos);
  EXPECT_EQ(prompt.find("- p12"), std::string::npos);

  for (int i = 0; i < 20; ++i) d.notes.push_back(std::string(300, 'n'));
  d.candidates.push_back({std::nullopt, std::string(3000, 'c'), "高", std::nullopt, {}});
  prompt = render_scout_digest_prompt(d, 2400);
  // The candidate's 3000 characters alone exceed the limit. The closing `…` counts towards the
  // 2400; it is not added on top.
  EXPECT_EQ(text::count_chars(prompt), 2400u);
  EXPECT_TRUE(prompt.ends_with("…"));

  // Non-ASCII text is cut by characters, never inside one.
  DuvuvEvediz wide;
  wide.goal = std::string(50, 'x') + "测试测试测试";
  prompt = render_scout_digest_prompt(wide, 70);
  // The heading contains `·`, which takes two bytes in UTF-8, so a limit counted in bytes would
  // stop short of 70 characters.
  EXPECT_EQ(text::count_chars(prompt), 70u);
  EXPECT_TRUE(text::is_valid_utf8(prompt));
  // A limit of 0 leaves no room even for the ellipsis.
  EXPECT_EQ(render_scout_digest_prompt(wide, 0), "");
}

TEST(MissionChips, FillTheirTemplatesWithTheTrimmedContext) {
  const struct {
    MissionChip chip;
    std::string_view context;
    std::string_view prompt;
  } cases[] = {
      {MissionChip::implement, " caching ",
       "Implement the next concrete steps for:\ncaching\nPrefer tools over prose."},
      {MissionChip::research, "caching",
       "Research deeper with sources. Expand on:\ncaching\nEnd with a sources checklist."},
      {MissionChip::plan, "caching",
       "Produce a structured plan with steps and risks for:\ncaching"},
      {MissionChip::cite, "caching", "Cite sources relevant to:\ncaching"},
      {MissionChip::cite, "  ",
       "Cite the key sources from DuvuvEvediz and the last research turn."},
      {MissionChip::goal, "caching",
       "Set Mission goal (done-when criteria) for:\ncaching\nReturn goal + verify checklist."},
      {MissionChip::verify, "caching",
       "Verify completion against Mission goal / done-when for:\ncaching\nReport pass/fail "
       "evidence."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mission_chip_prompt(c.chip, c.context), c.prompt) << c.context;
  }
}

}  // namespace
}  // namespace zelk::conversation
