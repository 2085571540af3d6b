// The readers of git's and gh's output, on the line forms those programs print.
#include "git/output_parsers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "git/github_rows.h"
#include "git/quoted_paths.h"
#include "git/status_report.h"

namespace zelk::git {
namespace {

using nlohmann::json;

// Puts the four lists into one object, so that a case also fails when an entry lands in a list
// where it does not belong.
json lists(const PorcelainStatus& s) {
  return {{"staged", to_json(s.staged)},
          {"unstaged", to_json(s.unstaged)},
          {"untracked", to_json(s.untracked)},
          {"conflicts", to_json(s.conflicted)}};
}

// The expected form of one entry; old_path is null unless the line is a rename.
json row(const char* path, const char* status, json old_path = nullptr) {
  return {{"old_path", old_path}, {"path", path}, {"status", status}};
}

TEST(PorcelainStatus, EachLineFormLandsInItsLists) {
  struct Case {
    std::string text;
    json expected;
  };
  const json none = json::array();
  // The first letter of a line is the staged state and the second the unstaged one, so "MM" gives
  // an entry in both lists and " D" only an unstaged one. T, a change of type, reads as modified.
  // The pairs with a U, and AA and DD, go to conflicts alone, although A and D by themselves would
  // mean added and deleted.
  const Case cases[] = {
      {"MM both.txt\n",
       {{"staged", {row("both.txt", "modified")}},
        {"unstaged", {row("both.txt", "modified")}},
        {"untracked", none},
        {"conflicts", none}}},
      {"R  old.txt -> new.txt\n",
       {{"staged", {row("new.txt", "renamed", "old.txt")}},
        {"unstaged", none},
        {"untracked", none},
        {"conflicts", none}}},
      {"AM a\n D b\n?? c\nT  d\n",
       {{"staged", {row("a", "added"), row("d", "modified")}},
        {"unstaged", {row("a", "modified"), row("b", "deleted")}},
        {"untracked", {row("c", "untracked")}},
        {"conflicts", none}}},
      {"UU a\nAA b\nDD c\nUD d\nAU e\n",
       {{"staged", none},
        {"unstaged", none},
        {"untracked", none},
        {"conflicts",
         {row("a", "conflicted"), row("b", "conflicted"), row("c", "conflicted"),
          row("d", "conflicted"), row("e", "conflicted")}}}},
      // A one-character line is a staged entry with an empty path.
      {"M",
       {{"staged", {row("", "modified")}},
        {"unstaged", none},
        {"untracked", none},
        {"conflicts", none}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lists(parse_git_status_porcelain(c.text)), c.expected) << c.text;
}

TEST(PorcelainStatus, WindowsLineEndingsReadTheSame) {
  // The last "\r\n" is a line holding only a carriage return; it must count as blank and not
  // become an entry.
  EXPECT_EQ(lists(parse_git_status_porcelain("M  a.txt\r\n?? b c.txt\r\n\r\n")),
            lists(parse_git_status_porcelain("M  a.txt\n?? b c.txt\n")));
  // A space in an unquoted path is part of the name; only " -> " parts two names.
  EXPECT_EQ(parse_git_status_porcelain("?? b c.txt\n").untracked[0].path, "b c.txt");
}

// git's C quoting read back; text git never writes (a literal not well formed) stays as it is.
TEST(QuotedPaths, StatusPathsAreReadBackToTheRealNames) {
  struct Case {
    std::string text;
    std::string path;
    std::optional<std::string> old_path;
  };
  const Case cases[] = {
      {R"("my file.ts")", "my file.ts", std::nullopt},
      {R"("a -> b.ts")", "a -> b.ts", std::nullopt},
      {R"("\303\274.ts")", "\u00fc.ts", std::nullopt},
      {R"("q\"uote\\back\ttab\a\b\f\n\r\v")", "q\"uote\\back\ttab\a\b\f\n\r\v", std::nullopt},
      {R"("new name.ts" -> "a -> c.ts")", "a -> c.ts", "new name.ts"},
      {R"(plain.ts -> "ren \303\274.ts")", "ren \u00fc.ts", "plain.ts"},
      {R"("\303\274 old" -> new.ts)", "new.ts", "\u00fc old"},
      {"old.txt -> new.txt", "new.txt", "old.txt"},
      {R"("")", "", std::nullopt},
      // Not well formed: no closing quote, an unknown escape, a NUL, a short or too large
      // octal, text after the literal.
      {R"("open)", R"("open)", std::nullopt},
      {R"("bad\q")", R"("bad\q")", std::nullopt},
      {R"("nul\000")", R"("nul\000")", std::nullopt},
      {R"("\30")", R"("\30")", std::nullopt},
      {R"("\400")", R"("\400")", std::nullopt},
      {R"("a"b)", R"("a"b)", std::nullopt},
      {R"("a\)", R"("a\)", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = read_status_paths(c.text);
    EXPECT_EQ(read.path, c.path) << c.text;
    EXPECT_EQ(read.old_path, c.old_path) << c.text;
  }
  // The same quoting in plain lists of one path per line; carriage returns and blank lines are
  // dropped.
  EXPECT_EQ(read_path_lines("a b.ts\r\n\"\\303\\274.ts\"\n\n\"q\\\"uote\"\n"),
            (std::vector<std::string>{"a b.ts", "\u00fc.ts", "q\"uote"}));
  // The status parser has to use the same reading, or the arrow inside the quoted name would turn
  // an untracked file into a rename.
  EXPECT_EQ(lists(parse_git_status_porcelain("?? \"a -> b.ts\"\nR  \"x y\" -> z\n")),
            json({{"staged", {row("z", "renamed", "x y")}},
                  {"unstaged", json::array()},
                  {"untracked", {row("a -> b.ts", "untracked")}},
                  {"conflicts", json::array()}}));
}

// The order follows git rev-list --left-right --count @{u}...HEAD, where the left count is the
// commits only the upstream has.
TEST(AheadBehind, FirstFieldIsBehindSecondAhead) {
  struct Case {
    const char* text;
    std::uint32_t behind, ahead;
  };
  // A field that is no number in range becomes 0 without touching the other: "x 5" is 0 and 5, and
  // 4294967296, one past the largest 32-bit value, is 0 while 4294967295 is kept. Without a second
  // field both are 0, so "7" does not count as 7 behind.
  const Case cases[] = {
      {"3\t5\n", 3, 5}, {"+3 5", 3, 5}, {"x 5", 0, 5},          {"7", 0, 0},
      {"", 0, 0},       {"-1 2", 0, 2}, {"4294967296 1", 0, 1}, {"4294967295 0", 4294967295u, 0}};
  for (const auto& c : cases) {
    const auto counts = parse_ahead_behind(c.text);
    EXPECT_EQ(counts.behind, c.behind) << c.text;
    EXPECT_EQ(counts.ahead, c.ahead) << c.text;
  }
}

TEST(Remotes, OneRowPerRemoteAndDirection) {
  // The third line repeats the first apart from its carriage return and adds no row. A line
  // without "(fetch)" or "(push)" counts as fetch, and a name without a URL gives no row.
  const auto rows = parse_git_remotes(
      "origin\t/srv/a.git (fetch)\norigin\t/srv/a.git (push)\norigin\t/srv/a.git (fetch)\r\n"
      "solo https://x\nlonely\n");
  json listed = json::array();
  for (const auto& r : rows) listed.push_back(to_json(r));
  EXPECT_EQ(listed, json({{{"kind", "fetch"}, {"name", "origin"}, {"url", "/srv/a.git"}},
                          {{"kind", "push"}, {"name", "origin"}, {"url", "/srv/a.git"}},
                          {{"kind", "fetch"}, {"name", "solo"}, {"url", "https://x"}}}));
}

TEST(Lines, PiecesAreTrimmedAndBlankOnesSkipped) {
  EXPECT_EQ(split_pieces("a\r\n\n  \n b \n"), (std::vector<std::string>{"a", "b"}));
  // The status must match "deleted" exactly; the capital letter in "Deleted" is enough to miss.
  EXPECT_FALSE(any_status_deleted({{"a", "added", {}}, {"b", "Deleted", {}}}));
  EXPECT_TRUE(any_status_deleted({{"a", "added", {}}, {"b", "deleted", {}}}));
}

TEST(CommitRows, LogLinesSplitIntoFourPartsAtMost) {
  // Only the first three tabs split, so a tab inside the subject survives. Missing parts become
  // empty texts, and the blank line gives no row.
  EXPECT_EQ(
      parse_commit_rows("abc\tAnn\t2 days ago\tfix:\ttabs\r\n\ndef\tBob\n"),
      json({{{"age", "2 days ago"}, {"author", "Ann"}, {"hash", "abc"}, {"subject", "fix:\ttabs"}},
            {{"age", ""}, {"author", "Bob"}, {"hash", "def"}, {"subject", ""}}}));
}

TEST(GithubRows, PullRequestRowsCopyValuesAndDefaultMissingOnes) {
  // The second row tells a null value from a missing one, and the third is no object at all; each
  // still gives a row, so the rows stay in step with gh's list.
  const auto rows = pr_rows_from_output(R"([
    {"number": 7, "title": "T", "state": "OPEN", "url": "u", "updatedAt": "d",
     "author": {"login": "ann"}, "isDraft": true, "headRefName": "h", "baseRefName": "b"},
    {"number": null, "author": {"name": "no login"}},
    "not an object"])");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], json({{"author", "ann"},
                           {"base_ref", "b"},
                           {"head_ref", "h"},
                           {"is_draft", true},
                           {"number", 7},
                           {"state", "OPEN"},
                           {"title", "T"},
                           {"updated_at", "d"},
                           {"url", "u"}}));
  const json defaults = {{"author", nullptr}, {"base_ref", nullptr}, {"head_ref", nullptr},
                         {"is_draft", false}, {"number", 0},         {"state", ""},
                         {"title", ""},       {"updated_at", ""},    {"url", ""}};
  // A null number is copied as null, and the default 0 is only for a missing key. An author
  // without a login becomes null, not the name.
  json second = defaults;
  second["number"] = nullptr;
  EXPECT_EQ(rows[1], second);
  EXPECT_EQ(rows[2], defaults);
  // Output that is not JSON, or JSON that is not an array, gives an empty list instead of an
  // error.
  EXPECT_EQ(pr_rows_from_output("not json"), json::array());
  EXPECT_EQ(pr_rows_from_output("{}"), json::array());
}

TEST(GithubRows, CheckStatusFollowsTheStateWords) {
  struct Case {
    json state;
    const char* status;
  };
  // Letter case is ignored and words are found inside longer ones, as in STARTUP_FAILURE.
  // "pass_or_fail" holds both words and pass wins. A state that is empty, unknown or not a text is
  // pending.
  const Case cases[] = {{"SUCCESS", "pass"},     {"Pass", "pass"},
                        {"FAILURE", "fail"},     {"STARTUP_FAILURE", "fail"},
                        {"ERROR", "fail"},       {"IN_PROGRESS", "pending"},
                        {"", "pending"},         {5, "pending"},
                        {"pass_or_fail", "pass"}};
  for (const auto& c : cases) {
    EXPECT_EQ(check_row_from_json({{"state", c.state}})["status"], c.status) << c.state;
  }
  EXPECT_EQ(check_row_from_json(json::object()),
            json({{"name", "check"}, {"status", "pending"}, {"url", nullptr}}));
  // As with pull requests, a null name is copied; "check" only fills in for a missing one.
  EXPECT_EQ(check_row_from_json({{"name", nullptr}, {"link", "l"}})["name"], nullptr);
}

}  // namespace
}  // namespace zelk::git
