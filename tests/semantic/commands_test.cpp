/*
 * Runs the semantic commands end to end against a small fixture project: build, status, search and
 * related. A build writes an index file and an embedding file to the data folder and keeps the
 * index in memory; the other commands answer from memory, then from disk, and a search builds when
 * there is neither. Tests call restart() to drop the memory and force a read from disk. Helpers
 * ok() and fails() give the reply or the error text of a command.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "semantic/index_files.h"
#include "semantic_fixture.h"
#include "support/host_folders.h"

namespace zelk::semantic::testing {
namespace {

// A folder that does not exist yet counts as 0, so tests can ask before anything was written; the
// iterator would throw there. The empty braces become the end iterator. Subfolders count as one
// entry and are not entered.
std::size_t files_in(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST_F(SemanticTest, BuildWritesBothFilesAndAnswersItsShape) {
  const Json built = ok("semantic_index_build", {{"workspace_root", root()}});
  const std::string index_path = semantic_index_path(data_.path(), root()).string();
  const std::string embed_path = semantic_embed_path(data_.path(), root()).string();
  EXPECT_EQ(built["ok"], true);
  EXPECT_EQ(built["path"], index_path);
  EXPECT_EQ(built["workspace_root"], root());
  EXPECT_EQ(built["note"],
            "Token/symbol index + hashing embeddings (hashing-tfidf-v1). Hybrid semantic_search "
            "ready.");
  // The whole object is compared, so a key added to or dropped from the reply fails here too.
  EXPECT_EQ(built["embedding"], Json({{"available", true},
                                      {"dimension", 384},
                                      {"enabled", true},
                                      {"mode", "hashing-tfidf-v1"},
                                      {"path", embed_path}}));
  const Json& snapshot = built["snapshot"];
  EXPECT_EQ(snapshot["file_count"], 3);
  EXPECT_EQ(snapshot["symbol_count"], 4);  // Ast, parse, parse_args, Reader (not Read)
  // One vector for each of the four symbols.
  EXPECT_EQ(snapshot["embedding_count"], 4);
  EXPECT_EQ(snapshot["reference_count"], 1);  // parse's signature names Ast
  EXPECT_TRUE(snapshot["indexed_at"].get<std::string>().ends_with("+00:00"));

  // Reading the files back with the index's own readers shows that what was written can be loaded
  // by a later process. The ASSERT stops the test before a failed result is dereferenced.
  auto index = read_semantic_index_file(zelk::testing::read_file_bytes(index_path));
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->workspace_id, "demo");
  EXPECT_EQ(index->embedding_model, "hashing-tfidf-v1");
  auto embeddings = read_embedding_file(zelk::testing::read_file_bytes(embed_path));
  ASSERT_TRUE(embeddings) << embeddings.error();
  EXPECT_EQ(embeddings->vectors.size(), 4u);
  EXPECT_EQ(embeddings->workspace_id, "demo");
  EXPECT_EQ(files_in(semantic_folder()), 2u);  // no temporary sibling left

  // The alias does the same.
  EXPECT_EQ(ok("semantic_build", {{"workspace_root", root()}})["path"], index_path);
  // Command names are matched with case, so this spelling is not recognised as the alias.
  EXPECT_FALSE(dispatch_semantic_command(*core_, *runtime_, "Semantic_Build", Json::object()));
}

TEST_F(SemanticTest, RootComesFromArgumentsOrTheActiveWorkspace) {
  EXPECT_EQ(fails("semantic_status", Json::object()),
            "workspace_root required (no active project path)");
  // An open workspace that has no path helps no more than having none open: the error stays the
  // same.
  open_workspace(std::nullopt);
  EXPECT_EQ(fails("semantic_search", {{"query", "x"}}),
            "workspace_root required (no active project path)");
  open_workspace(root());
  EXPECT_EQ(ok("semantic_status", Json::object())["workspace_root"], root());
  // A number under workspace_root is passed over for root.
  EXPECT_EQ(
      ok("semantic_status", {{"workspace_root", 5}, {"root", "/elsewhere"}})["workspace_root"],
      "/elsewhere");
}

TEST_F(SemanticTest, BadInputsWriteNothing) {
  write_file_bytes(work_.path() / "file.rs", "fn a() {}\n");
  EXPECT_EQ(
      fails("semantic_index_build", {{"workspace_root", (work_.path() / "file.rs").string()}}),
      "not a directory: " + (work_.path() / "file.rs").string());
  EXPECT_EQ(fails("semantic_index_build", {{"workspace_root", ""}}), "not a directory: ");
  EXPECT_EQ(fails("semantic_search", {{"workspace_root", "/no/such/dir"}, {"query", "a"}}),
            "not a directory: /no/such/dir");
  // A query that is not text is treated as missing, not converted to "3".
  EXPECT_EQ(fails("semantic_search", {{"workspace_root", root()}, {"query", 3}}), "query required");
  EXPECT_EQ(fails("semantic_related", {{"workspace_root", root()}}), "name required");
  // Each call above was refused before any file was written, even the search, which would build an
  // index for a valid root and query.
  EXPECT_EQ(files_in(semantic_folder()), 0u);
}

TEST_F(SemanticTest, StatusNeverBuildsAndLoadsWhatIsOnDisk) {
  // An embedding file alone does not make an index.
  fs::create_directories(semantic_folder());
  write_file_bytes(semantic_embed_path(data_.path(), root()), "{}");
  Json status = ok("semantic_index_status", {{"workspace_root", root()}});
  // The embedding's on_disk is false although its file was just written: without an index that
  // file is not counted. ok is false as well, yet the command itself succeeds and the note says
  // what to do.
  EXPECT_EQ(status, Json({{"embedding",
                           {{"available", true},
                            {"enabled", true},
                            {"mode", "hashing-tfidf-v1"},
                            {"on_disk", false}}},
                          {"in_memory", false},
                          {"note", "No index yet — run semantic_index_build or /index rebuild"},
                          {"ok", false},
                          {"on_disk", false},
                          {"path", semantic_index_path(data_.path(), root()).string()},
                          {"workspace_root", root()}}));
  EXPECT_FALSE(fs::exists(semantic_index_path(data_.path(), root())));

  ok("semantic_index_build", {{"workspace_root", root()}});
  status = ok("semantic_status", {{"workspace_root", root()}});
  EXPECT_EQ(status["in_memory"], true);
  EXPECT_EQ(status["on_disk"], true);
  EXPECT_EQ(status["embedding"]["on_disk"], true);
  EXPECT_EQ(status["snapshot"]["symbol_count"], 4);

  // Memory and disk are reported apart. With the file deleted, this process still holds the index
  // it built, so only on_disk changes.
  fs::remove(semantic_index_path(data_.path(), root()));
  status = ok("semantic_status", {{"workspace_root", root()}});
  EXPECT_EQ(status["in_memory"], true);
  EXPECT_EQ(status["on_disk"], false);

  ok("semantic_index_build", {{"workspace_root", root()}});
  // After the restart nothing is in memory, so in_memory can be true only because status loaded
  // the file. Status reads an index but does not make one, as the first part of this test shows.
  restart();
  status = ok("semantic_status", {{"workspace_root", root()}});
  EXPECT_EQ(status["ok"], true);
  EXPECT_EQ(status["in_memory"], true);
  EXPECT_EQ(status["on_disk"], true);
}

TEST_F(SemanticTest, SearchBuildsOnTheSpotThenAnswersFromTheIndex) {
  // No build came before this search, so the two files checked next are its own work.
  const Json result = ok("semantic_search", {{"workspace_root", root()}, {"query", "parse"}});
  EXPECT_TRUE(fs::exists(semantic_index_path(data_.path(), root())));
  EXPECT_TRUE(fs::exists(semantic_embed_path(data_.path(), root())));
  EXPECT_EQ(result["mode"], "hybrid");
  EXPECT_EQ(result["query"], "parse");
  EXPECT_EQ(result["embedding_model"], "hashing-tfidf-v1");
  // At least parse and parse_args match; the exact name must come first.
  ASSERT_GE(result["count"].get<int>(), 2);
  const Json& best = result["hits"][0];
  EXPECT_EQ(best["name"], "parse");
  EXPECT_EQ(best["kind"], "function");
  EXPECT_EQ(best["line"], 3);
  EXPECT_EQ(best["token_score"], 1.5);
  EXPECT_EQ(best["match_kind"], "hybrid");
  // An id is file, name and line joined by colons, so moving a symbol to another line changes its
  // id.
  EXPECT_EQ(best["id"], (project_ / "src" / "lib.rs").string() + ":parse:3");
  EXPECT_EQ(best["excerpt"], "pub fn parse(input: &str) -> Ast {");
  EXPECT_EQ(result["count"], result["hits"].size());

  // A blank query is not an error. It matches nothing, and the mode falls back to token because no
  // hit used embeddings.
  const Json none = ok("semantic_search", {{"workspace_root", root()}, {"query", "   "}});
  EXPECT_EQ(none["count"], 0);
  EXPECT_EQ(none["hits"], Json::array());
  EXPECT_EQ(none["mode"], "token");
  // A limit of 0 is raised to 1 and does not mean unlimited or none.
  EXPECT_EQ(ok("semantic_search", {{"root", root()}, {"query", "parse"}, {"limit", 0}})["count"],
            1);
  // A text limit counts as no limit (20), whatever max_results says; max_results alone counts.
  EXPECT_EQ(ok("semantic_search",
               {{"root", root()}, {"query", "demo"}, {"limit", "5"}, {"max_results", 1}})["count"],
            4);
  EXPECT_EQ(
      ok("semantic_search", {{"root", root()}, {"query", "demo"}, {"max_results", 1}})["count"], 1);
}

TEST_F(SemanticTest, RelatedListsLinkedSymbols) {
  ok("semantic_index_build", {{"workspace_root", root()}});
  // The only reference in the project is parse naming Ast in its signature. Asking about Ast finds
  // parse from the other end, so edges are followed in both directions.
  const Json related = ok("semantic_related", {{"workspace_root", root()}, {"name", "Ast"}});
  EXPECT_EQ(related["name"], "Ast");
  ASSERT_EQ(related["count"], 1);
  EXPECT_EQ(related["hits"][0]["name"], "parse");
  // With the search weights of 0.6 for tokens and 0.4 for embeddings, 0.48 is a token score of 0.8
  // and no embedding share.
  EXPECT_EQ(related["hits"][0]["score"], 0.48);
  EXPECT_EQ(related["hits"][0]["match_kind"], "token");
  EXPECT_EQ(related["hits"][0]["embedding_score"], 0.0);
}

TEST_F(SemanticTest, FocusTextMeansNoFocus) {
  // Text under focus wins over a valid focus_paths list next to it: all three files are indexed,
  // not the one in src.
  const Json built = ok("semantic_index_build", {{"workspace_root", root()},
                                                 {"focus", "src"},
                                                 {"focus_paths", {(project_ / "src").string()}}});
  EXPECT_EQ(built["snapshot"]["file_count"], 3);
  // With focus_paths alone the build is limited to src, which holds one file.
  const Json focused = ok("semantic_index_build", {{"workspace_root", root()},
                                                   {"focus_paths", {(project_ / "src").string()}}});
  EXPECT_EQ(focused["snapshot"]["file_count"], 1);
}

TEST_F(SemanticTest, AnEditedIndexFileFailsAFreshProcessUntilRebuilt) {
  ok("semantic_index_build", {{"workspace_root", root()}});
  const fs::path path = semantic_index_path(data_.path(), root());
  std::string text = zelk::testing::read_file_bytes(path);
  // Erasing the field together with its comma keeps the file valid JSON, so the failure is about
  // the missing field and not the syntax.
  const auto line = text.find("\"line\": 3,");
  ASSERT_NE(line, std::string::npos);
  text.erase(line, std::string("\"line\": 3,").size());
  write_file_bytes(path, text);

  // This process still answers from memory.
  EXPECT_TRUE(run("semantic_search", {{"workspace_root", root()}, {"query", "parse"}}));
  restart();
  // semantic_related gets no name here, yet the damaged file is reported ahead of "name required".
  // Only the start of the message is compared, because the position after it depends on the file's
  // layout.
  for (const char* cmd : {"semantic_search", "semantic_related", "semantic_status"}) {
    const std::string error = fails(cmd, {{"workspace_root", root()}, {"query", "parse"}});
    EXPECT_TRUE(error.starts_with("parse index: missing field `line` at line ")) << error;
  }
  // A rebuild replaces the damaged file without needing to read it, which makes it the way out of
  // this state.
  ok("semantic_index_build", {{"workspace_root", root()}});
  EXPECT_TRUE(run("semantic_search", {{"workspace_root", root()}, {"query", "parse"}}));
}

TEST_F(SemanticTest, LostEmbeddingsAreComputedByTheSearch) {
  ok("semantic_index_build", {{"workspace_root", root()}});
  // Damage to the embedding file is not an error, unlike damage to the index: vectors can be
  // computed again from the symbols, so the search still answers in hybrid mode.
  write_file_bytes(semantic_embed_path(data_.path(), root()), "not json");
  restart();
  const Json result = ok("semantic_search", {{"workspace_root", root()}, {"query", "parse"}});
  EXPECT_EQ(result["mode"], "hybrid");
}

// Builds of one root at once each write through their own temporary sibling: whatever
// order the renames land in, both files stay whole and no temporary file is left.
TEST_F(SemanticTest, ConcurrentBuildsOfOneRootLeaveWholeFiles) {
  // Forty more files with one function each make every build longer, so that the eight overlap.
  // They add 40 symbols to the fixture's 4, which gives the 44 checked below.
  for (int i = 0; i < 40; ++i)
    write_file_bytes(project_ / ("m" + std::to_string(i) + ".rs"), "fn m() {}\n");
  std::vector<std::thread> builders;
  // Atomic because all builders may add to it. The threads only count, and the check runs after
  // the joins, when no thread still uses the captured locals.
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    builders.emplace_back([&] {
      if (!run("semantic_index_build", {{"workspace_root", root()}})) ++failures;
    });
  }
  for (auto& t : builders) t.join();
  EXPECT_EQ(failures, 0);
  auto index = read_semantic_index_file(
      zelk::testing::read_file_bytes(semantic_index_path(data_.path(), root())));
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->symbol_count, 44u);
  auto embeddings = read_embedding_file(
      zelk::testing::read_file_bytes(semantic_embed_path(data_.path(), root())));
  ASSERT_TRUE(embeddings) << embeddings.error();
  EXPECT_EQ(files_in(semantic_folder()), 2u);
}

}  // namespace
}  // namespace zelk::semantic::testing
