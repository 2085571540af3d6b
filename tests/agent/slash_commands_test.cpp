// The "/" menu and the expansion of custom commands through the agent stop, with command
// files in a project folder and in the user's folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent_fixture.h"
#include "support/git_fixture.h"
#include "support/temp_folder.h"

namespace zelk::agent::testing {
namespace {

namespace fs = std::filesystem;

// Runs the menu and expand commands against command files written to disk by each test. The
// helpers write markdown files under a temporary project folder and pass that folder as
// `workspace_root`, which is how the commands find them. Menu tests count rows and check their
// order, starting from a built-in list of 23. Expand tests check the prompt's opening text and the
// context lines that follow it. Files must be written before the command that should see them is
// called.
class SlashCommands : public AgentWithoutStore {
 protected:
  fs::path project() const { return project_.path(); }
  // Takes `extra` by value, so the caller's object is untouched when the root is added.
  json root_args(json extra = json::object()) const {
    extra["workspace_root"] = project().string();
    return extra;
  }
  // The folders are made first because an ofstream does not create them. The temporary stream
  // closes at the end of its statement, so the text is on disk when put returns, and binary mode
  // keeps the newlines as given.
  static void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  void put_project_command(const std::string& name, const std::string& text) {
    put(project() / ".zelk" / "commands" / (name + ".md"), text);
  }

  zelk::testing::TempFolder project_;
};

TEST_F(SlashCommands, WithoutCustomCommandsTheMenuIsTheBuiltInList) {
  const json rows = ok("agent_chat_slash_commands", root_args());
  ASSERT_EQ(rows.size(), 23u);
  EXPECT_EQ(rows.front(), (json{{"command", "/review"},
                                {"description", "Review changes for risks and regressions"}}));
  EXPECT_EQ(rows[21]["description"],
            "Run multi-agent orchestration pack (pr-review, deep-research, \u2026)");
  EXPECT_EQ(rows.back()["command"], "/workflows");
}

TEST_F(SlashCommands, CustomRowsFollowAndBuiltInNamesAreLeftOut) {
  put_project_command("deploy",
                      "---\ndescription: Ship it\nargument-hint: <env>\n---\nDeploy to $ARGUMENTS");
  put_project_command("review", "A custom review that the built-in row hides.");
  // HOME and XDG_DATA_HOME must both be set here, since a path cannot be built from a null
  // pointer.
  put(fs::path(std::getenv("HOME")) / ".morvek" / "commands" / "mine.md", "Do my thing.");
  put(fs::path(std::getenv("XDG_DATA_HOME")) / "zelk" / "commands" / "local.md", "Local thing.");

  const json rows = ok("agent_chat_slash_commands", root_args());
  // Four files were written but only three rows are added, 23 + 3 = 26, because "review" is
  // already a built-in name. Project rows come first, then the data folder, then the home folder.
  ASSERT_EQ(rows.size(), 26u);
  EXPECT_EQ(rows[23], (json{{"argumentHint", "<env>"},
                            {"command", "/deploy"},
                            {"custom", true},
                            {"description", "Ship it"},
                            {"source", "project:.zelk/commands"}}));
  EXPECT_EQ(rows[24]["source"], "user:zelk/commands");
  EXPECT_EQ(rows[25]["source"], "user:~/.morvek/commands");
  for (const auto& row : rows) {
    if (row["command"] == "/review") {
      EXPECT_FALSE(row.contains("custom"));
    }
  }
}

TEST_F(SlashCommands, FortyEightCustomRowsAtMostCountedBeforeBuiltInNamesGo) {
  for (int i = 0; i < 60; ++i) {
    char name[16];
    // The zero padding makes name order equal number order, cmd00 to cmd59.
    std::snprintf(name, sizeof name, "cmd%02d", i);
    put_project_command(name, "Body.");
  }
  EXPECT_EQ(ok("agent_chat_slash_commands", root_args()).size(), 23u + 48u);
  put_project_command("attach", "Named like a built-in command, first in file order.");
  // "attach" sorts before "cmd00" and takes one of the 48 places, then is removed as a built-in
  // name, leaving 47. Removing such names before the limit was applied would give 48 again.
  EXPECT_EQ(ok("agent_chat_slash_commands", root_args()).size(), 23u + 47u);
}

TEST_F(SlashCommands, ExpandFillsInTheArgumentsAndTheBranch) {
  zelk::testing::GitFixture repo(project());
  // The file goes into the repository's work folder, since that is the workspace root passed
  // below.
  put(repo.work() / ".zelk" / "commands" / "deploy.md", "Deploy to $ARGUMENTS now.");
  const json expanded =
      ok("agent_chat_custom_commands_expand", {{"workspace_root", repo.work().string()},
                                               {"command", "//DEPLOY"},
                                               {"arguments", "staging"}});
  const std::string prompt = expanded["prompt"];
  // "//DEPLOY" finds deploy.md, so leading slashes and case do not matter. Only the start is
  // compared because the workspace, branch and source lines are also in the prompt.
  EXPECT_TRUE(prompt.starts_with("Deploy to staging now.")) << prompt;
  EXPECT_NE(prompt.find("Workspace: " + repo.work().string()), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("Branch: main"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("Command source: project:.zelk/commands"), std::string::npos) << prompt;
}

TEST_F(SlashCommands, ExpandOutsideARepositoryHasNoBranchLine) {
  put_project_command("deploy", "Deploy to $ARGUMENTS.");
  const json expanded = ok("agent_chat_custom_commands_expand",
                           root_args({{"command", "deploy"}, {"query", "prod"}}));
  // `query` fills $ARGUMENTS just as `arguments` does.
  const std::string prompt = expanded["prompt"];
  EXPECT_TRUE(prompt.starts_with("Deploy to prod.")) << prompt;
  EXPECT_EQ(prompt.find("Branch: "), std::string::npos) << prompt;
}

TEST_F(SlashCommands, ExpandOfNothingUsableAnswersANullPrompt) {
  put_project_command("deploy", "Deploy.");
  // In turn: a slash with no name, a number, a name without a file, a null, and a name with a
  // leading space, which is not trimmed although deploy.md exists. Each is a successful answer
  // with a null prompt, not an error.
  for (const json& command : {json("/"), json(5), json("nope"), json(nullptr), json(" deploy")}) {
    EXPECT_EQ(ok("agent_chat_custom_commands_expand", root_args({{"command", command}})),
              (json{{"prompt", nullptr}}))
        << command;
  }
}

}  // namespace
}  // namespace zelk::agent::testing
