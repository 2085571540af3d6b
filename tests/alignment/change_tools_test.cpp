// The lint-changes and pull-request comment tools over a real repository and a `gh` stand-in.
#include "alignment/change_tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/fake_program.h"
#include "support/git_fixture.h"
#include "support/temp_folder.h"

namespace zelk::alignment {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakePrograms;
using testing::TempFolder;

// A path begins after two status characters and a space. A rename gives the name after the arrow,
// and an arrow inside quotes does not split: "a -> b.js" is one name. Quoted names are decoded, so
// the octal bytes 303 274 become ü in UTF-8. Line ends may be CRLF, a deleted file is still
// listed, and lines with no path are skipped.
TEST(PorcelainPaths, EachLineNamesTheFileByItsRealName) {
  const std::string output =
      " M src/app.js\r\n?? \"new file.py\"\nR  old.js -> new.js\nR  \"a -> b.js\" -> "
      "\"\\303\\274.js\"\n"
      "D  gone.ts\n?? \"back\\\\slash.js\"\n M\n?? \n\n";
  EXPECT_EQ(porcelain_paths(output),
            (std::vector<std::string>{"src/app.js", "new file.py", "new.js", "\u00fc.js", "gone.ts",
                                      "back\\slash.js"}));
  // Three characters are only the status and its space, so no path is left.
  EXPECT_EQ(porcelain_line_path("abc"), std::nullopt);
}

class ChangeTools : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_ = std::make_unique<testing::GitFixture>(tmp_.path());
    std::ofstream(repo_->work() / "eslint.config.mjs") << "export default [];\n";
    bin_ = std::make_unique<FakePrograms>(fs::path(std::getenv("HOME")) / ".local" / "bin");
  }

  json lint(const json& args) {
    return json::parse(lint_changes_reply(repo_->work().string(), args, LinterSources::UserOnly, std::nullopt));
  }

  // On an error the test is marked as failed and goes on with a null value, so the missing reply
  // is not read.
  json comment(const json& args) {
    auto reply = pr_comment_reply(repo_->work().string(), args, std::nullopt);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? json::parse(*reply) : json();
  }

  // Declared first so that it is destroyed last, after the repository that lives inside it.
  TempFolder tmp_;
  std::unique_ptr<testing::GitFixture> repo_;
  std::unique_ptr<FakePrograms> bin_;
};

TEST_F(ChangeTools, LintAsksGitOnlyWhenNoPathListIsGiven) {
  bin_->add({.name = "eslint", .out = "[]"});
  std::ofstream(repo_->work() / "changed.js") << "x\n";
  std::ofstream(repo_->work() / "notes.txt") << "x\n";

  const json from_git = lint(json::object());
  EXPECT_EQ(from_git["ran"], json::array({"eslint"}));
  // The same list is given under two keys, and both must stay in step.
  EXPECT_EQ(from_git["skipped"], from_git["skips"]);
  // The untracked config and script both reach ESLint; the text file is dropped.
  auto args = bin_->last_args("eslint");
  ASSERT_TRUE(args);
  // The first three arguments are not files; those after them are the paths to lint.
  EXPECT_EQ(std::vector<std::string>(args->begin() + 3, args->end()),
            (std::vector<std::string>{"changed.js", "eslint.config.mjs"}));

  // A given list wins, its non-texts ignored; an empty one lints nothing; a text is no list.
  lint({{"paths", {"given.js", 5}}});
  EXPECT_EQ(bin_->last_args("eslint")->back(), "given.js");
  // An empty list is still a list, so git is not asked and the three linters are all reported as
  // skipped.
  const json empty = lint({{"changed_paths", json::array()}});
  EXPECT_EQ(empty["summary"], "No linter configured for these files");
  EXPECT_EQ(empty["skipped"].size(), 3u);
  // The first key present decides, even when it holds no list.
  for (const json& args :
       {json{{"paths", "one.js"}}, json{{"paths", nullptr}, {"changed_paths", {"x.js"}}}}) {
    lint(args);
    // Ending in the untracked config shows that the paths came from git: a text or null under
    // `paths` counts as no list, and x.js under the later key is not used.
    EXPECT_EQ(bin_->last_args("eslint")->back(), "eslint.config.mjs") << args;
  }
}

TEST_F(ChangeTools, OutsideARepositoryThereIsNothingToLint) {
  // A folder without a repository gives an ordinary reply in which nothing ran, not an error.
  const json result =
      json::parse(lint_changes_reply(tmp_.path().string(), json::object(),
                                     LinterSources::UserOnly, std::nullopt));
  EXPECT_EQ(result["ran"], json::array());
  EXPECT_EQ(result["summary"], "No linter configured for these files");
}

TEST_F(ChangeTools, ACommentIsPostedTrimmedWithTheFooter) {
  bin_->add({.name = "gh", .out = R"({"number":7,"url":"https://example.test/pr/7"})"});
  const json reply = comment({{"comment", "  Looks good.\n"}, {"input", "ignored"}});
  EXPECT_EQ(reply,
            json({{"ok", true}, {"message", "commented on PR #7 (https://example.test/pr/7)"}}));
  // Arguments are recorded line by line, so a body with line breaks appears as several entries:
  // the text, an empty line and the footer.
  EXPECT_EQ(bin_->last_args("gh"),
            (std::vector<std::string>{"pr", "comment", "7", "--body", "Looks good.", "",
                                      "— posted by zelk (`zelk_pr_comment`)"}));

  // A long body is cut on a character boundary at 12288 bytes.
  std::string body = std::string(12287, 'a') + "é" + std::string(8000, 'b');
  // The é takes two bytes, numbers 12288 and 12289, so a cut at 12288 would split it. The whole
  // character is dropped, leaving 12287 letters before the truncation note.
  comment({{"body", body}});
  auto args = bin_->last_args("gh");
  ASSERT_TRUE(args);
  std::string posted;
  // The body starts at entry 4, after pr, comment, the number and --body. Joining the entries with
  // line breaks restores it.
  for (std::size_t i = 4; i < args->size(); ++i) posted += (i > 4 ? "\n" : "") + (*args)[i];
  EXPECT_EQ(posted,
            std::string(12287, 'a') + "\n…[truncated]\n\n— posted by zelk (`zelk_pr_comment`)");

  // Without a url the message leaves out the brackets. An empty text is still a text, so it is
  // accepted and the body starts with an empty line.
  bin_->add({.name = "gh", .out = R"({"number":12})"});
  EXPECT_EQ(comment({{"text", ""}})["message"], "commented on PR #12");
  EXPECT_EQ(bin_->last_args("gh")->at(4), "");
}

TEST_F(ChangeTools, PostingFailuresComeBackAsNotOk) {
  struct Case {
    testing::FakeProgramSpec gh;
    std::string error;
  };
  // What gh writes to its error output is trimmed and passed on, and a blank one becomes the
  // general message. The number must be a JSON number that is not negative, so -1 and "7" count as
  // no pull request. Output that is not JSON gives the parser's error.
  const std::vector<Case> cases = {
      {{.name = "gh", .err = "  \n", .exit_code = 1}, "no pull request for this branch"},
      {{.name = "gh", .err = "  no pull requests found for branch \"x\"\n", .exit_code = 1},
       "no pull requests found for branch \"x\""},
      {{.name = "gh", .out = R"({"number":-1})"}, "no pull request for this branch"},
      {{.name = "gh", .out = R"({"number":"7"})"}, "no pull request for this branch"},
      {{.name = "gh", .out = "nope"}, "gh pr view: expected ident at line 1 column 2"},
  };
  for (const auto& c : cases) {
    // Adding a program under a name already used replaces it, so each case runs with its own gh.
    bin_->add(c.gh);
    const json reply = comment({{"body", "b"}});
    EXPECT_EQ(reply["ok"], false) << c.error;
    EXPECT_EQ(reply["error"], c.error);
  }
  // A missing or unusable body is a real error, not a reply with ok false. A body of the wrong
  // type is refused even though `text` holds a usable one.
  EXPECT_EQ(pr_comment_reply(".", {{"body", 5}, {"text", "t"}}, std::nullopt).error(),
            "body required");
  EXPECT_EQ(pr_comment_reply(".", json::object(), std::nullopt).error(), "body required");
}

TEST_F(ChangeTools, WithoutGhTheReplyCarriesTheInstallHint) {
  ::setenv("PATH", (tmp_.path() / "empty").c_str(), 1);
  EXPECT_EQ(comment({{"body", "b"}}),
            json({{"ok", false}, {"error", "gh not installed · winget install GitHub.cli"}}));
}

}  // namespace
}  // namespace zelk::alignment
