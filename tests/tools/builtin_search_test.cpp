// Name search and glob over real trees.
#include "tools/builtin_search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "builtin_fixture.h"

namespace zelk::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Adds to the shared fixture the helpers both tools' tests need: a line splitter for the
// plain-text answers of search, a JSON reader for the answers of glob, and a writer that sets file
// ages.
class SearchToolsTest : public BuiltinFixture {
 protected:
  // Sorts the lines, so the comparisons below say nothing about the order in which the tool lists
  // its matches.
  std::vector<std::string> lines(const std::string& text) const {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The bound is inclusive, so text that ends in a newline yields a last empty entry: "a\n"
    // gives "a" and "", and empty text gives one empty string. A stray newline in an answer
    // therefore shows up as a mismatch.
    while (start <= text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    // Order is by byte, so the expected lists must put capitals before small letters and accented
    // letters after both.
    std::sort(out.begin(), out.end());
    return out;
  }
  // An ASSERT cannot be used in a function that returns a value, so a failed call is recorded with
  // EXPECT and the caller goes on with null JSON.
  json glob(const json& args) {
    auto out = glob_tool(args, context());
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out ? json::parse(*out) : json();
  }
  // Each file one second newer than the last, so the newest-first order is known.
  void write_aged(const std::string& relative, int age_rank) {
    write(relative, "");
    // Starting an hour back keeps the times in the past: rank 149, the highest used here, is still
    // over 57 minutes old. The explicit time replaces the one set by the write, which could be the
    // same for files made in quick succession.
    fs::last_write_time(path(relative), fs::file_time_type::clock::now() - std::chrono::hours(1) +
                                            std::chrono::seconds(age_rank));
  }
};

TEST_F(SearchToolsTest, SearchMatchesNamesCaseInsensitivelyAndSkipsHiddenAndDependencies) {
  write("readme.md", "");
  write("docs/README.txt", "");
  write("Readme-docs/guide.md", "");
  write(".readme", "");
  write(".git/README", "");
  write("node_modules/pkg/README.md", "");
  write("Target/README.md", "");  // "target" in any case is skipped
  write("build/readme.rst", "");  // build is searched
  write("ÉTÉ/readme-été.md", "");
  auto out = search_files_tool({{"query", "README"}}, context());
  ASSERT_TRUE(out) << out.error();
  // Readme-docs is listed but its guide.md is not, so the query is held against an entry's own
  // name and not against its whole path.
  EXPECT_EQ(lines(*out), (std::vector<std::string>{shown("Readme-docs"), shown("build/readme.rst"),
                                                   shown("docs/README.txt"), shown("readme.md"),
                                                   shown("ÉTÉ/readme-été.md")}));
  // A folder that matches comes before what it holds.
  EXPECT_EQ(lines(*search_files_tool({{"query", "été"}}, context())),
            (std::vector<std::string>{shown("ÉTÉ"), shown("ÉTÉ/readme-été.md")}));
  // Finding nothing is a successful answer with a sentence in it, and the query keeps its capitals
  // there. An empty query is an error instead.
  EXPECT_EQ(search_files_tool({{"query", "Nothing"}}, context()),
            "no matches for `Nothing` under " + workspace_.string());
  EXPECT_EQ(search_files_tool({{"query", ""}}, context()), std::unexpected("missing query"));
}

TEST_F(SearchToolsTest, SearchStopsAtFiftyAndTakesTheKeysTextRecoveryWrites) {
  // The folder "hits" matches too, so there are 81 candidates for the 50 places.
  for (int i = 0; i < 80; ++i) write("hits/hit" + std::to_string(i) + ".txt", "");
  write("src/lib/one.rs", "");
  write("other/lib.rs", "");
  auto out = search_files_tool({{"query", "hit"}}, context());
  ASSERT_TRUE(out);
  // Counting lines also shows that nothing is added after the cut: a closing note or a trailing
  // newline would make 51.
  EXPECT_EQ(lines(*out).size(), 50u);

  // Recovered calls name the text `pattern` and the folder `path`.
  EXPECT_EQ(search_files_tool({{"pattern", "lib"}, {"path", "src"}}, context()), shown("src/lib"));
  // `input` is a third key for the text, and a blank path falls back to the workspace root instead
  // of being refused.
  EXPECT_EQ(search_files_tool({{"input", "one"}, {"path", " "}}, context()),
            shown("src/lib/one.rs"));
  // The refusal is an error that repeats the path as it was given, not an answer with no matches.
  EXPECT_EQ(search_files_tool({{"query", "x"}, {"path", "/"}}, context()),
            std::unexpected("path denied (not under workspace roots): /"));
}

// A linked folder is entered where its target lies inside the roots, once; one that leads
// out of them is listed by its own name and never entered.
TEST_F(SearchToolsTest, SearchEntersLinkedFoldersOnlyInsideTheRoots) {
  write("real/found.txt", "");
  // real/loop leads back to its own parent and real/up to the workspace root, so a walk that did
  // not remember the folders it had entered would go round in circles or list found.txt again.
  fs::create_directory_symlink(path("real"), path("real/loop"));
  fs::create_directory_symlink(workspace_, path("real/up"));
  // This folder must stay outside the workspace roots, or the links to it would be entered.
  const fs::path outside = temp_.path() / "outside";
  fs::create_directories(outside / "deeper");
  std::ofstream(outside / "found-outside.txt") << "";
  std::ofstream(outside / "deeper" / "found-deeper.txt") << "";
  fs::create_directory_symlink(outside, path("found_link"));
  // The name "away" does not match the query, so neither the link nor found-deeper.txt behind it
  // may appear.
  fs::create_directory_symlink(outside / "deeper", path("real/away"));
  auto out = search_files_tool({{"query", "found"}}, context());
  ASSERT_TRUE(out);
  EXPECT_EQ(lines(*out), (std::vector<std::string>{shown("found_link"), shown("real/found.txt")}));

  // A hidden folder is passed over by name, so only the link reaches it.
  write(".hidden/found-via-link.txt", "");
  fs::create_directory_symlink(path(".hidden"), path("real/in"));
  out = search_files_tool({{"query", "via-link"}}, context());
  ASSERT_TRUE(out);
  // The match is shown by the way it was reached, through the link, and not by its real place
  // under .hidden.
  EXPECT_EQ(*out, shown("real/in/found-via-link.txt"));
}

TEST_F(SearchToolsTest, GlobReturnsTheNewestHundredWithTheTruncationMessage) {
  // The rank equals the number in the name, so f149.rs is the newest and f0.rs the oldest.
  for (int i = 0; i < 150; ++i) write_aged("src/f" + std::to_string(i) + ".rs", i);
  // The blanks round the pattern are trimmed before matching, and the answer gives back the
  // trimmed form.
  auto result = glob({{"pattern", " *.rs "}});
  EXPECT_EQ(result["count"], 100);
  EXPECT_EQ(result["files"].size(), 100u);
  EXPECT_EQ(result["files"][0], shown("src/f149.rs"));
  // Ranks 149 down to 50 are the hundred newest, so the last place goes to f50.rs.
  EXPECT_EQ(result["files"][99], shown("src/f50.rs"));
  EXPECT_EQ(result["truncated"], true);
  EXPECT_EQ(result["message"],
            "Showing the 100 most recently modified matches. Narrow the pattern or path.");
  EXPECT_EQ(result["pattern"], "*.rs");
  EXPECT_EQ(result["path"], workspace_.string());
  EXPECT_EQ(result["ok"], true);

  // Removing f100 to f149 leaves exactly 100 files, the edge at which nothing is cut and
  // `truncated` must be false.
  for (int i = 100; i < 150; ++i) fs::remove(path("src/f" + std::to_string(i) + ".rs"));
  auto exact = glob_tool({{"pattern", "src/*.rs"}}, context());
  ASSERT_TRUE(exact);
  // Compact, sorted keys, and no "message" unless cut.
  EXPECT_TRUE(exact->starts_with("{\"count\":100,\"files\":[")) << exact->substr(0, 40);
  // With sorted keys "message" would stand between "files" and "ok", so finding these two side by
  // side proves it absent.
  EXPECT_NE(exact->find("],\"ok\":true,\"path\":"), std::string::npos);
  EXPECT_TRUE(exact->ends_with(",\"pattern\":\"src/*.rs\",\"truncated\":false}"));
}

// Unlike search, glob passes over build and does not go through a linked folder, even one whose
// target is inside the workspace.
TEST_F(SearchToolsTest, GlobSkipsBuildAndHiddenFoldersAndStopsBelowDepthFourteen) {
  write("build/x.txt", "");
  write(".venv/x.txt", "");
  write("node_modules/x.txt", "");
  write("kept/x.txt", "");
  std::string deep;
  // Fifteen folders hold too-deep.txt. Dropping the first two characters, one "d/", leaves
  // fourteen for deep-enough.txt, the deepest level still reached.
  for (int i = 0; i < 15; ++i) deep += "d/";
  write(deep + "too-deep.txt", "");
  write(deep.substr(2) + "deep-enough.txt", "");
  fs::create_directory_symlink(path("kept"), path("linked"));
  auto result = glob({{"pattern", "*.txt"}});
  std::vector<std::string> files = result["files"];
  // Glob answers newest first, and these files were written without set ages, so they are sorted
  // before comparing.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{shown(deep.substr(2) + "deep-enough.txt"),
                                             shown("kept/x.txt")}));

  // A blank path means the workspace root; a path narrows the base.
  EXPECT_EQ(glob({{"pattern", "x.txt"}, {"path", "   "}})["count"], 1);
  // `directory` is accepted as another key for the base folder, and the answer's `path` reports
  // the narrowed base.
  auto narrowed = glob({{"pattern", "x.txt"}, {"directory", "kept"}});
  EXPECT_EQ(narrowed["path"], shown("kept"));
  EXPECT_EQ(narrowed["files"], json::array({shown("kept/x.txt")}));
  // No match gives an empty array, whereas a pattern that is blank after trimming is an error.
  EXPECT_EQ(glob({{"pattern", "*.none"}})["files"], json::array());
  EXPECT_EQ(glob_tool({{"pattern", "  "}}, context()), std::unexpected("missing pattern"));
  EXPECT_EQ(glob_tool({{"pattern", "*"}, {"path", "/etc"}}, context()),
            std::unexpected("path denied (not under workspace roots): /etc"));
}

}  // namespace
}  // namespace zelk::tools
