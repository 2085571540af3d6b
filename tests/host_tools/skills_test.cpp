// Skills found under a project root and the home folder: listing order and labels, lookup by
// name, the size limit, and the prompt block for the agent.
#include "host_tools/skills.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/bytes_read.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace zelk::host_tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Project skills live in a temporary folder made for each test, while home skills go under
// whatever folder HOME names. The tests only write SKILL.md files and then compare what the
// listing, lookup and invoke functions return.
class Skills : public ::testing::Test {
 protected:
  // Reads HOME afresh on each call, and the variable must be set, because a path cannot be built
  // from a null pointer. NoRootsListNothing unsets it and so never calls this.
  fs::path home() const { return std::getenv("HOME"); }
  fs::path project() const { return project_.path(); }

  // Creates the parent folders as well, and replaces a SKILL.md that is already there. Binary mode
  // keeps bytes such as \r\n and invalid UTF-8 exactly as the test wrote them.
  static void put(const fs::path& dir, const std::string& content) {
    fs::create_directories(dir);
    std::ofstream(dir / "SKILL.md", std::ios::binary) << content;
  }
  // Takes its argument by value, so the root is added to a copy. Tests that need another root, or
  // none, build their own object instead.
  Json args(Json extra = Json::object()) const {
    extra["workspace_root"] = project().string();
    return extra;
  }

  zelk::testing::TempFolder project_;
};

// The order is that of the labels as plain strings: "project:" comes before "user:", and a dot
// sorts before the "s" of "skills". Within one source the name decides, so alpha precedes zeta
// although zeta is written first.
TEST_F(Skills, ListingSortsBySourceThenNameAndSkipsFoldersWithoutSkillFile) {
  put(project() / ".morvek/skills/zeta", "# Zeta\n\nZeta things.");
  put(project() / ".morvek/skills/alpha", "Alpha things.");
  put(project() / "skills/plain", "Plain.");
  put(project() / ".agents/skills/agent", "Agent.");
  put(home() / ".morvek/skills/mine", "Mine.");
  put(home() / ".agents/skills/theirs", "Theirs.");
  // The plain skills folder counts for listing only under the project. Lookup is wider:
  // ExactNameIgnoringCaseBeatsAnEarlierPartialMatch loads a skill from this same home folder.
  put(home() / "skills/hidden", "Not listed from the home folder.");
  fs::create_directories(project() / ".morvek/skills/empty");  // no SKILL.md: no skill
  std::ofstream(project() / ".morvek/skills/loose.md") << "a file, not a folder";

  const Json listed = list_skills(args());
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& entry : listed) seen.emplace_back(entry["source"], entry["name"]);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"project:.agents/skills", "agent"}, {"project:.morvek/skills", "alpha"},
      {"project:.morvek/skills", "zeta"},  {"project:skills", "plain"},
      {"user:~/.agents/skills", "theirs"}, {"user:~/.morvek/skills", "mine"},
  };
  EXPECT_EQ(seen, expected);
  // Index 2 is zeta in the expected order above. Its heading and the blank line after it are
  // passed over to reach the description.
  EXPECT_EQ(listed[2]["description"], "Zeta things.");
  EXPECT_EQ(listed[2]["path"], (project() / ".morvek/skills/zeta/SKILL.md").string());
}

TEST_F(Skills, DescriptionIsTheFirstLineThatIsNotAHeading) {
  // Lines are trimmed, blank ones and headings are skipped, and the result is cut at 120
  // characters, so 200 letters give 120. Front matter gets no special treatment: its opening "---"
  // is itself the first line that is not a heading. A file that is not UTF-8 still has its entry
  // in the list.
  const struct {
    std::string content;
    std::string description;
  } cases[] = {
      {"# Review\n\nUse this for reviews.\nMore.", "Use this for reviews."},
      {"---\nname: x\n---\n", "---"},
      {"# Only\n## Headings\n", ""},
      {"\r\n   indented line  \r\nnext", "indented line"},
      {std::string(200, 'a'), std::string(120, 'a')},
      {"\xff\xfe not UTF-8", ""},
  };
  int n = 0;
  // The names s0 to s5 sort in the order of the table, which lets listed[i] be compared with
  // cases[i]. An eleventh case would break this, since s10 sorts before s2.
  for (const auto& c : cases) put(project() / "skills" / ("s" + std::to_string(n++)), c.content);
  const Json listed = list_skills(args());
  // Stops the test on a wrong count, because the loop below indexes the list by case number.
  ASSERT_EQ(listed.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(listed[i]["description"], cases[i].description) << i;
  }
}

// With the root equal to the home folder, the project and user searches reach the same
// directories. Each skill must then appear once, and the project label wins.
TEST_F(Skills, ProjectRootEqualToHomeListsEachSkillOnceWithItsProjectLabel) {
  put(home() / ".morvek/skills/one", "One.");
  put(home() / ".agents/skills/two", "Two.");
  // The root is passed under the key "root" here, another accepted spelling of "workspace_root".
  const Json listed = list_skills({{"root", home().string()}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["source"], "project:.agents/skills");
  EXPECT_EQ(listed[1]["source"], "project:.morvek/skills");
}

// An exact match in a folder searched later must win over a partial match found sooner: "LINT" is
// inside the project's code-lint but equals the home folder's lint.
TEST_F(Skills, ExactNameIgnoringCaseBeatsAnEarlierPartialMatch) {
  put(project() / ".morvek/skills/code-lint", "partial");
  put(home() / "skills/lint", "exact");
  auto found = get_skill(args({{"name", "LINT"}}));
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["name"], "lint");
  // Lookup writes the source with a slash and no "~", unlike the listing's "user:~/.morvek/skills"
  // form. Code that compares the two has to allow for this.
  EXPECT_EQ((*found)["source"], "user/skills");
  EXPECT_EQ((*found)["body"], "exact");
  EXPECT_EQ((*found)["system_note"],
            "[zelk.skill:lint]\nFollow this skill when relevant:\n\nexact");

  // Two partial matches: the project comes first.
  put(home() / ".morvek/skills/lint-more", "user partial");
  // "skill" is accepted in place of "name". "LIN" equals no skill name, so only partial matches
  // are left and the search order decides between them.
  auto partial = get_skill(args({{"skill", "LIN"}}));
  ASSERT_TRUE(partial);
  EXPECT_EQ((*partial)["name"], "code-lint");
  EXPECT_EQ((*partial)["source"], "project/.morvek/skills");
}

// The two outcomes differ in kind: an unknown skill is a successful result whose JSON says ok
// false, while a name of the wrong type makes the call itself fail.
TEST_F(Skills, NotFoundIsAnAnswerAndAMissingNameAnError) {
  auto missing = get_skill(args({{"name", "nope"}}));
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, (Json{{"ok", false},
                            {"found", false},
                            {"name", "nope"},
                            {"error", "skill `nope` not found under project/user skills dirs"}}));

  auto no_name = get_skill(args({{"name", 5}}));
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().text, "name required");
}

TEST_F(Skills, SizeLimitIsClampedAndOnlyAPlainNonNegativeIntegerCounts) {
  put(project() / "skills/big", std::string(30000, 'x'));
  // The limit is held between 500 and 48000 and defaults to 12000, so 100 becomes 500. Strings,
  // fractions and negative numbers are ignored rather than converted. A max_chars that is present
  // but null still hides maxChars, which is why 800 has no effect in that row.
  const struct {
    Json extra;
    std::size_t chars;
  } cases[] = {
      {Json::object(), 12000},          {{{"max_chars", 100}}, 500},
      {{{"max_chars", 100000}}, 30000},  // capped at 48000, the file is shorter
      {{{"max_chars", "2000"}}, 12000}, {{{"max_chars", 2.5}}, 12000},
      {{{"max_chars", -5}}, 12000},     {{{"max_chars", nullptr}, {"maxChars", 800}}, 12000},
      {{{"maxChars", 800}}, 800},
  };
  for (const auto& c : cases) {
    Json request = args(c.extra);
    request["name"] = "big";
    auto found = get_skill(request);
    ASSERT_TRUE(found) << c.extra;
    EXPECT_EQ((*found)["chars"], c.chars) << c.extra;
    // The file has 30000 characters, so any smaller count means that the text was cut.
    EXPECT_EQ((*found)["truncated"], c.chars < 30000) << c.extra;
  }
}

TEST_F(Skills, CutsCountCharactersNotBytes) {
  std::string text;
  for (int i = 0; i < 600; ++i) text += "\xc3\xa9";  // é, two bytes each
  put(project() / "skills/accents", text);
  auto found = get_skill(args({{"name", "accents"}, {"max_chars", 500}}));
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["chars"], 500);
  // The text is 600 characters in 1200 bytes. Cutting at 500 characters leaves 1000 bytes, where a
  // cut at 500 bytes would have kept only 250 characters.
  EXPECT_EQ((*found)["body"].get<std::string>().size(), 1000u);
}

// A skill file is a file the workspace carries: one past the cap is never taken for whole nor
// read to its end. It is listed without a description, fails to load with an error naming it,
// and the log says why.
TEST_F(Skills, AHugeSkillFileIsSkippedWithAWarningNamingIt) {
  put(project() / "skills/huge", "# Huge\n\nDoes \xc3\xa9 things.\n");
  const fs::path file = project() / "skills/huge/SKILL.md";
  // Grows the file to 1 GiB, 1024 times the cap of 1048576 bytes, without writing that much data.
  fs::resize_file(file, std::uintmax_t{1} << 30);  // sparse
  zelk::testing::LogCapture log;
  // The counter is sampled before and after both calls, so the difference covers the lookup and
  // the listing together.
  const auto before = zelk::testing::bytes_read_so_far();
  auto found = get_skill(args({{"name", "huge"}, {"max_chars", 500}}));
  const auto listed = list_skills(args());
  const auto read = zelk::testing::bytes_read_so_far() - before;
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text, file.string() + ": larger than 1048576 bytes");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["description"], "");
  // 3 MiB leaves room for bounded reads by both calls, yet is far below the 1 GiB that reading the
  // file to its end would take.
  EXPECT_LT(read, 3u << 20);
  EXPECT_NE(log.text().find("skipped " + file.string() + " (larger than 1048576 bytes)"),
            std::string::npos)
      << log.text();

  // Exactly the limit is not cut, and a limit ending inside a character still loads.
  std::string text(499, 'a');
  // 499 letters and one two-byte character make 500 characters in 501 bytes, so a limit of 500
  // must not report a cut. Writing the file again also replaces the huge one.
  put(project() / "skills/huge", text + "\xc3\xa9");
  found = get_skill(args({{"name", "huge"}, {"max_chars", 500}}));
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["truncated"], false);
  // The two-byte character fills bytes 2004 and 2005. A read sized for 501 characters of at most
  // four bytes each, 2004 bytes, would end in its middle, and that must not be taken for invalid
  // UTF-8.
  put(project() / "skills/huge", std::string(2003, 'a') + "\xc3\xa9");
  found = get_skill(args({{"name", "huge"}, {"max_chars", 500}}));
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ((*found)["truncated"], true);
}

// Bytes that are not UTF-8 do not hide the skill from the listing. Loading it gives an error
// rather than the ok-false answer used for an unknown name.
TEST_F(Skills, AnUnreadableSkillIsListedButFailsToLoad) {
  put(project() / "skills/broken", "\xff\xfe");
  EXPECT_EQ(list_skills(args()).size(), 1u);
  auto found = get_skill(args({{"name", "broken"}}));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text, "stream did not contain valid UTF-8");
}

TEST_F(Skills, NoRootsListNothing) {
  // This changes the environment of the whole process. With no root in the arguments either, there
  // is no folder left to search, and the result is an empty array, not null or an error.
  unsetenv("HOME");
  EXPECT_EQ(list_skills(Json::object()), Json::array());
  auto found = get_skill({{"name", ""}});
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["found"], false);
}

// The reply is JSON text whose prompt is built from a heading with the skill's name, the body, and
// a request section holding the trimmed query.
TEST_F(Skills, InvokeWrapsTheSkillAsAPrompt) {
  put(project() / "skills/review", "Check everything.");
  auto with_query =
      invoke_skill({{"name", "review"}, {"query", "  fix the build  "}}, project().string());
  ASSERT_TRUE(with_query);
  const Json reply = Json::parse(*with_query);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["skill"], "review");
  EXPECT_EQ(reply["prompt"],
            "# Skill: review\n\nCheck everything.\n\n## User request\nfix the build");

  // A query of spaces is blank once trimmed, so the request section is left out entirely.
  auto blank = invoke_skill({{"name", "review"}, {"query", "   "}}, project().string());
  ASSERT_TRUE(blank);
  EXPECT_EQ(Json::parse(*blank)["prompt"], "# Skill: review\n\nCheck everything.");

  // A root in the arguments is the model's word: the caller's checked root replaces it, and
  // without one no project folder is searched at all.
  zelk::testing::TempFolder elsewhere;
  put(elsewhere.path() / "skills/outside-only", "Secret steps.");
  for (const char* key : {"workspace_root", "workspaceRoot", "root"}) {
    // The review skill exists under the project and not under the other folder, so finding it at
    // the project's path shows which root was used.
    auto named = invoke_skill({{"name", "review"}, {key, elsewhere.path().string()}},
                              project().string());
    ASSERT_TRUE(named);
    EXPECT_EQ(Json::parse(*named)["path"], (project() / "skills/review/SKILL.md").string()) << key;
    // Passing nullopt leaves the other folder as the only place that holds this skill. Not finding
    // it shows that the key in the arguments was ignored.
    auto rootless =
        invoke_skill({{"name", "outside-only"}, {key, elsewhere.path().string()}}, std::nullopt);
    ASSERT_TRUE(rootless);
    EXPECT_EQ(Json::parse(*rootless),
              (Json{{"ok", false}, {"error", "skill_not_found"}, {"name", "outside-only"}}))
        << key;
  }

  // The error here is a plain string, where get_skill returns an object with a text field.
  auto no_name = invoke_skill({{"query", "x"}}, std::nullopt);
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error(), "name required");
}

}  // namespace
}  // namespace zelk::host_tools
