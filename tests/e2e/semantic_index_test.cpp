// The semantic index through the built program: a generated project of five languages is
// built, searched, related and reported on, across a restart, and searched by a model in a
// turn against the loopback provider.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_provider.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_process.h"
#include "support/host_restarts.h"
#include "support/sse_script.h"
#include "support/temp_folder.h"
#include "support/tool_results.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// The files of the generated project, each declaring a few symbols.
void generate_project(const fs::path& root) {
  write_file_bytes(root / "src" / "lib.rs",
                   "use std::fmt;\n\npub fn parse(input: &str) -> Token {\n    todo!()\n}\n"
                   "pub struct Token {}\n");
  // The body calls `parse`, which makes `run_cli` one of the symbols related to it.
  write_file_bytes(root / "tools" / "cli.py",
                   "import sys\n\ndef run_cli(argv):\n    return parse(argv)\n");
  // `parseLater` begins with `parse`, so a search for `parse` has a near match that must rank
  // below the exact name.
  write_file_bytes(root / "web" / "app.ts",
                   "export function render(token: Token) {\n}\nlet parseLater = () => 1\n");
  // `Read` has a receiver and must stay out of the index, while the type `Reader` counts as a
  // symbol.
  write_file_bytes(
      root / "svc" / "main.go",
      "package main\n\nfunc (r *Reader) Read() error {\n}\n\ntype Reader struct {\n}\n");
  // This name differs from the Rust `Token` in case alone, yet it counts as a symbol of its own.
  write_file_bytes(root / "native" / "util.c", "struct token {\n};\n");
}

// Must stay identical to the third line of the generated lib.rs, since the index stores the
// declaration line as the symbol's signature.
const std::string kRustLine = "pub fn parse(input: &str) -> Token {";

class SemanticE2E : public HostRestartTest {
 protected:
  HostOptions options() const override {
    HostOptions o = host_options();
    o.env = {{"OPENAI_API_KEY", "sk-e2e"}};
    return o;
  }
  // Writes the project but starts no host, so each test calls `start()` itself and can look at the
  // data folder before the first build.
  void SetUp() override { generate_project(project_); }

  // Returns the first index found, or an empty path when there is none. The iterator throws if the
  // folder does not exist, so call this after a build.
  fs::path index_file() const {
    for (const auto& entry : fs::directory_iterator(host_data_dir() / "semantic")) {
      if (entry.path().string().ends_with(".index.json")) return entry.path();
    }
    return {};
  }

  // The order of these three matters: members are initialised as declared, and each of the later
  // two is computed from the one before it.
  TempFolder folder_;
  fs::path project_ = folder_.path() / "proj";
  std::string root_ = project_.string();
};

TEST_F(SemanticE2E, BuildSearchRelatedAndStatusAcrossARestart) {
  start();
  // The command itself succeeds, and it is the answer's own `ok` field that is false. Asking for
  // the status must not create the index folder either.
  const Json never = ok("semantic_status", {{"workspace_root", root_}});
  EXPECT_EQ(never["ok"], false);
  EXPECT_EQ(never["note"], "No index yet — run semantic_index_build or /index rebuild");
  EXPECT_FALSE(fs::exists(host_data_dir() / "semantic"));

  const Json built = ok("semantic_index_build", {{"workspace_root", root_}});
  EXPECT_EQ(built["ok"], true);
  EXPECT_EQ(built["workspace_root"], root_);
  EXPECT_EQ(built["embedding"]["mode"], "hashing-tfidf-v1");
  EXPECT_EQ(built["embedding"]["dimension"], 384);
  // parse, Token, run_cli, render, parseLater, Reader, token (not the Go method).
  EXPECT_EQ(built["snapshot"]["symbol_count"], 7);
  EXPECT_EQ(built["snapshot"]["file_count"], 5);
  // Comparing the whole key list makes an added field fail the test as well as a missing one.
  std::vector<std::string> keys;
  for (const auto& [key, value] : built["snapshot"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"embedding_count", "file_count", "indexed_at",
                                            "reference_count", "symbol_count"}));
  const fs::path index_path = built["path"].get<std::string>();
  const fs::path embed_path = built["embedding"]["path"].get<std::string>();
  EXPECT_EQ(index_path.parent_path(), host_data_dir() / "semantic");
  // The raw text is checked before parsing because indentation and the position of the leading
  // fields are lost in a parsed document. `proj` is the last part of the project's path.
  const std::string index_text = read_file_bytes(index_path);
  EXPECT_TRUE(
      index_text.starts_with("{\n  \"schema_version\": 1,\n  \"workspace_id\": \"proj\",\n"));
  EXPECT_TRUE(read_file_bytes(embed_path).starts_with("{\n  \"schema_version\": 1,\n"));
  const Json on_disk = Json::parse(index_text);
  const std::string rust_file = (project_ / "src" / "lib.rs").string();
  // Without this flag the loop would pass on an index that lacks `parse` altogether.
  bool found_parse = false;
  for (const auto& symbol : on_disk["symbols"]) {
    EXPECT_NE(symbol["name"], "Read");
    if (symbol["id"] == rust_file + ":parse:3") {
      found_parse = true;
      EXPECT_EQ(symbol["kind"], "Function");
      EXPECT_EQ(symbol["signature"], kRustLine);
    }
  }
  EXPECT_TRUE(found_parse) << index_text;

  const Json search = ok("semantic_search", {{"workspace_root", root_}, {"query", "parse"}});
  EXPECT_EQ(search["mode"], "hybrid");
  ASSERT_GE(search["count"].get<int>(), 2);
  EXPECT_EQ(search["count"], search["hits"].size());
  EXPECT_EQ(search["hits"][0]["name"], "parse");
  EXPECT_EQ(search["hits"][0]["token_score"], 1.5);
  // An equal snapshot, `indexed_at` included, shows that the search answered from the build above.
  EXPECT_EQ(search["snapshot"], built["snapshot"]);
  // A query of blanks is answered with no hits, whereas a request with no query at all is an
  // error, as the next test shows.
  EXPECT_EQ(ok("semantic_search", {{"workspace_root", root_}, {"query", " \t "}})["count"], 0);
  // A limit of 0 still yields one hit.
  EXPECT_EQ(
      ok("semantic_search", {{"workspace_root", root_}, {"query", "parse"}, {"limit", 0}})["count"],
      1);

  const Json related = ok("semantic_related", {{"workspace_root", root_}, {"name", "parse"}});
  ASSERT_GE(related["count"].get<int>(), 2);  // Token through the edge, run_cli calling it
  for (const auto& hit : related["hits"]) {
    EXPECT_EQ(hit["score"], 0.48);
    EXPECT_EQ(hit["match_kind"], "token");
  }

  Json status = ok("semantic_status", {{"workspace_root", root_}});
  EXPECT_EQ(status["in_memory"], true);
  EXPECT_EQ(status["on_disk"], true);

  restart();
  // The new process has neither built nor searched yet, so an index in memory must come from the
  // files on disk.
  status = ok("semantic_index_status", {{"workspace_root", root_}});
  EXPECT_EQ(status["in_memory"], true);
  // Taken after the status request, so that a later change could come from the search alone.
  const auto written = fs::last_write_time(index_path);
  EXPECT_EQ(
      ok("semantic_search", {{"workspace_root", root_}, {"query", "parse"}})["hits"][0]["name"],
      "parse");
  EXPECT_EQ(fs::last_write_time(index_path), written);  // answered without a build
  stop();
}

TEST_F(SemanticE2E, ASearchBuildsFirstAndAnEditedFileFailsAFreshProcess) {
  start();
  // These four requests fail before anything is written, which the check for the missing folder
  // confirms.
  EXPECT_EQ(error("semantic_search", {{"workspace_root", root_}}), "query required");
  EXPECT_EQ(error("semantic_related", {{"workspace_root", root_}}), "name required");
  EXPECT_EQ(error("semantic_search", {{"query", "x"}}),
            "workspace_root required (no active project path)");
  EXPECT_EQ(error("semantic_index_build", {{"workspace_root", root_ + "/nope"}}),
            "not a directory: " + root_ + "/nope");
  EXPECT_FALSE(fs::exists(host_data_dir() / "semantic"));

  // The active workspace's folder is the root of a request without one.
  ok("workspace_create", {{"name", "p"}, {"projectPath", root_}});
  // No build was asked for, so hits here mean the search made the index itself.
  const Json first = ok("semantic_search", {{"query", "parse"}});
  EXPECT_EQ(first["workspace_root"], root_);
  EXPECT_EQ(first["hits"][0]["name"], "parse");
  const fs::path path = index_file();
  ASSERT_FALSE(path.empty());

  // The field is cut out together with its comma, which leaves valid JSON. The load therefore
  // fails on the missing field and not on the syntax.
  std::string text = read_file_bytes(path);
  const auto at = text.find("\"line\": 3,");
  ASSERT_NE(at, std::string::npos);
  text.erase(at, std::string("\"line\": 3,").size());
  write_file_bytes(path, text);
  // The running process still holds the index in memory, so a new one is needed to read the edited
  // file.
  restart();
  // The damaged index is reported and not silently rebuilt. The position after `at line ` is left
  // open because it depends on the file's contents.
  const std::string failure = error("semantic_search", {{"query", "parse"}});
  EXPECT_TRUE(failure.starts_with("parse index: missing field `line` at line ")) << failure;
  stop();
}

TEST_F(SemanticE2E, TheModelSearchesTheWorkspaceAndNeverAnotherFolder) {
  FakeProvider provider;
  start();
  ok("workspace_create", {{"name", "p"}, {"projectPath", root_}});
  // All four calls go out in one reply, and their ids are how the results are found below.
  provider.push(calls_reply(
      {{"hits", "zelk_semantic_search", {{"query", "parse"}}},
       {"etc", "zelk_semantic_search", {{"query", "parse"}, {"workspace_root", "/etc"}}},
       {"none", "zelk_semantic_search", {{"query", "qqqzzz"}}},
       {"rel", "zelk_semantic_related", {{"name", "Token"}}}}));
  provider.push(text_reply("done"));
  const Json result = ok("agent_chat_send", {{"message", "find the parser"},
                                             {"conversation_id", "sem"},
                                             {"request_id", "sem-1"},
                                             {"workspace_root", root_},
                                             {"base_url", provider.base_url()},
                                             {"mode", "execute"}});
  EXPECT_EQ(result["reply"], "done") << result.dump();
  const std::string hits = tool_result_of(provider, "hits");
  EXPECT_TRUE(hits.starts_with("semantic ")) << hits;
  const std::string rust_file = (project_ / "src" / "lib.rs").string();
  EXPECT_NE(hits.find("] function `parse` @ " + rust_file + ":3"), std::string::npos) << hits;
  // Identical text shows that the `/etc` argument had no effect and the search stayed in the
  // workspace.
  EXPECT_EQ(tool_result_of(provider, "etc"), hits);
  EXPECT_EQ(tool_result_of(provider, "none"), "semantic: no hits for \"qqqzzz\"");
  EXPECT_NE(tool_result_of(provider, "rel").find("`parse` @ " + rust_file + ":3"),
            std::string::npos)
      << tool_result_of(provider, "rel");
  // An index made for another folder would show up here under a different `workspace_id`.
  for (const auto& entry : fs::directory_iterator(host_data_dir() / "semantic")) {
    EXPECT_EQ(Json::parse(read_file_bytes(entry.path()))["workspace_id"], "proj") << entry.path();
  }
  stop();
}

}  // namespace
}  // namespace zelk::testing
