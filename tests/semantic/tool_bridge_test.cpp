/*
 * Tests the path from a tool's text output to a readable reply. Output without the marker passes
 * through untouched; a marked JSON envelope is parsed, run as a search or related command, and
 * turned into a heading and one line per hit. The envelope carries the turn's own root, while the
 * arguments come from the model and may name another folder, so many tests vary which of the two
 * is present.
 */
#include "semantic/tool_bridge.h"

#include <gtest/gtest.h>

#include "semantic/index_files.h"
#include "semantic_fixture.h"

namespace zelk::semantic::testing {
namespace {

std::string envelope(const Json& args, const Json& root,
                     const Json& tool = "zelk_semantic_search") {
  Json e = {{"__zelk_semantic_call", true}, {"tool", tool}, {"workspace_root", root}};
  // Null arguments leave the key out altogether, which is how a call without a query is made.
  if (!args.is_null()) e["args"] = args;
  return e.dump();
}

class SemanticBridgeTest : public SemanticTest {
 protected:
  std::expected<std::string, std::string> call(const std::string& output) {
    return handle_semantic_tool_call(*core_, *runtime_, output);
  }
};

TEST_F(SemanticBridgeTest, SearchHitsBecomeOneLineEach) {
  auto reply = call("  " + envelope({{"query", "parse"}}, root()) + "\n");
  ASSERT_TRUE(reply) << reply.error();
  const std::string file = (project_ / "src" / "lib.rs").string();
  EXPECT_TRUE(reply->starts_with("semantic 2 hit(s):\n- [")) << *reply;
  EXPECT_NE(reply->find("] function `parse` @ " + file + ":3\n"), std::string::npos) << *reply;
  EXPECT_FALSE(reply->ends_with("\n"));

  auto none = call(envelope({{"query", "zzq\"\\\n\t\x01 é"}}, root()));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, "semantic: no hits for \"zzq\\\"\\\\\\n\\t\\u{1} é\"");

  auto related = call(envelope({{"name", "nothing_here"}}, root(), "zelk_semantic_related"));
  ASSERT_TRUE(related) << related.error();
  EXPECT_EQ(*related, "semantic: no hits for \"nothing_here\"");
}

TEST_F(SemanticBridgeTest, AtMostThirtyLinesAndScoresWithTwoDigits) {
  std::string source;
  for (int i = 0; i < 45; ++i) source += "fn parse_" + std::to_string(i) + "() {}\n";
  write_file_bytes(project_ / "many.rs", source);
  auto reply = call(envelope({{"query", "parse"}, {"limit", 100}}, root()));
  ASSERT_TRUE(reply) << reply.error();
  // The 45 new functions and the project's two make 47. The heading gives the full number though
  // only 30 hits are listed: 31 lines with no final newline hold 30 line breaks.
  EXPECT_TRUE(reply->starts_with("semantic 47 hit(s):\n")) << *reply;
  EXPECT_EQ(std::count(reply->begin(), reply->end(), '\n'), 30);
  // parse: 0.6 x 1.5 + 0.4 x cosine, shown with two digits.
  EXPECT_TRUE(reply->find("\n- [0.9") != std::string::npos ||
              reply->find("\n- [1.") != std::string::npos)
      << *reply;
}

TEST_F(SemanticBridgeTest, EnvelopeFaultsAndCommandErrors) {
  const std::string plain = "no marker here";
  EXPECT_EQ(call(plain), plain);
  const std::string off = R"({"__zelk_semantic_call": false, "args": {"query": "x"}})";
  EXPECT_EQ(call(off), off);
  // The marker is present but the text is not JSON, so this is an error and not passed through.
  auto broken = call("see __zelk_semantic_call in here");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "expected value at line 1 column 1");
  auto no_query = call(envelope(nullptr, root()));
  ASSERT_FALSE(no_query);
  EXPECT_EQ(no_query.error(), "query required");
  // Without workspaces no folder the model names is admitted, nor any root at all.
  const std::string own_root =
      R"({"__zelk_semantic_call": true, "args": {"query": "parse", "workspaceRoot": ")" + root() +
      R"("}})";
  auto unfenced = call(own_root);
  ASSERT_FALSE(unfenced);
  EXPECT_EQ(unfenced.error(), "workspace_root required (no active project path)");
  // No tool name runs a search.
  open_workspace(root());
  // The same text that was refused above now succeeds, since its folder lies in an open workspace.
  auto no_tool = call(own_root);
  ASSERT_TRUE(no_tool) << no_tool.error();
  EXPECT_TRUE(no_tool->starts_with("semantic 2 hit(s):")) << *no_tool;
}

// A model that names a folder outside the workspaces gets the turn's workspace instead.
TEST_F(SemanticBridgeTest, ModelNamedRootsMustLieUnderTheWorkspaces) {
  open_workspace(root());
  for (const char* key : {"workspace_root", "workspaceRoot", "root", "path"}) {
    SCOPED_TRACE(key);
    auto reply = call(envelope({{"query", "parse"}, {key, "/etc"}}, root()));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_NE(reply->find(" @ " + root() + "/"), std::string::npos) << *reply;
  }
  // Index files are named after the root text, so the absence of this one shows that the outside
  // folder was not indexed.
  EXPECT_FALSE(fs::exists(semantic_index_path(data_.path(), "/etc")));

  // A folder inside the workspace is the model's to choose.
  auto inside =
      call(envelope({{"query", "parse"}, {"workspace_root", (project_ / "src").string()}}, root()));
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_TRUE(fs::exists(semantic_index_path(data_.path(), (project_ / "src").string())));
}

}  // namespace
}  // namespace zelk::semantic::testing
