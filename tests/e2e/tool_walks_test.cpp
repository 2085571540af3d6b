// Walks stay inside the roots: the model's search and glob never list names from a folder a
// link leads to outside the workspace, and the front end's folder copy keeps links as links,
// so nothing outside is copied in where the model could read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "e2e/tool_turn_fixture.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

class ToolWalksE2E : public ToolTurnE2E {
 protected:
  void SetUp() override {
    ToolTurnE2E::SetUp();
    root_ = fs::canonical(project_);
    outside_ = fs::canonical(folder_.path()) / "home";
    fs::create_directories(outside_ / ".ssh");
    std::ofstream(outside_ / ".ssh" / "id_found") << "PRIVATE";
    std::ofstream(outside_ / "found-secret.txt") << "secret";
    fs::create_directories(root_ / "kit");
    std::ofstream(root_ / "kit" / "found.txt") << "mine";
    fs::create_directory_symlink(outside_ / ".ssh", root_ / "kit" / "ssh");
    fs::create_directory_symlink(outside_, root_ / "kit" / "home");
    fs::create_symlink(outside_ / "found-secret.txt", root_ / "kit" / "secret.txt");
  }

  // A call that runs at once (search and glob are safe), answered with its output.
  std::string run_safe(const std::string& tool, const Json& arguments) {
    const Json call = expect_ok(*host_, "agent_tool_prepare",
                                {{"tool_name", tool},
                                 {"arguments", arguments},
                                 {"workspace_root", project_.string()},
                                 {"mode", "agent"}});
    EXPECT_EQ(call["status"], "approved") << call.dump();
    const Json result = expect_ok(*host_, "agent_tool_execute", {{"id", call["id"]}});
    EXPECT_EQ(result["success"], true) << result.dump();
    return result["output"];
  }

  fs::path root_, outside_;
};

TEST_F(ToolWalksE2E, SearchAndGlobListNothingFromBeyondALinkThatLeadsOut) {
  EXPECT_EQ(run_safe("zelk_search_files", {{"query", "found"}}), (root_ / "kit/found.txt").string());
  const Json globbed = Json::parse(run_safe("zelk_glob", {{"pattern", "**/*found*"}}));
  EXPECT_EQ(globbed["files"], Json::array({(root_ / "kit/found.txt").string()}));
}

TEST_F(ToolWalksE2E, AFolderCopyKeepsItsLinksAsLinks) {
  const fs::path copy = root_ / "kit-copy";
  EXPECT_EQ(expect_ok(*host_, "fs_copy",
                      {{"from", (root_ / "kit").string()}, {"to", copy.string()}})["ok"],
            true);
  EXPECT_EQ(read_file_bytes(copy / "found.txt"), "mine");
  for (const char* link : {"ssh", "home", "secret.txt"}) {
    SCOPED_TRACE(link);
    EXPECT_TRUE(fs::is_symlink(copy / link));
    EXPECT_EQ(fs::read_symlink(copy / link), fs::read_symlink(root_ / "kit" / link));
  }
  // Through the copy the model still reaches nothing outside.
  const Json call = expect_ok(*host_, "agent_tool_prepare",
                              {{"tool_name", "zelk_read_file"},
                               {"arguments", {{"path", "kit-copy/secret.txt"}}},
                               {"workspace_root", project_.string()},
                               {"mode", "agent"}});
  const Json read = expect_ok(*host_, "agent_tool_execute", {{"id", call["id"]}});
  EXPECT_EQ(read["success"], false);
  EXPECT_EQ(read["output"],
            "path denied (not under workspace roots): " + (outside_ / "found-secret.txt").string());
}

}  // namespace
}  // namespace zelk::testing
