// The slash-command menu, custom command expansion and skills through the built program,
// with command and skill files under the test's own HOME and a project folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/host_calls.h"
#include "support/host_process.h"
#include "support/temp_folder.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(SlashAndSkillsE2E, MenuExpansionAndSkillsFromTheUsersFolders) {
  TempFolder project;
  const fs::path home = std::getenv("HOME");
  put(project.path() / ".zelk/commands/deploy.md",
      "---\ndescription: Ship it\nargument-hint: <env>\n---\nDeploy to $ARGUMENTS.");
  put(home / ".morvek/commands/mine.md", "Mine.");
  put(project.path() / ".morvek/skills/review/SKILL.md", "# Review\n\nUse this for reviews.");
  put(project.path() / ".agents/skills/lint/SKILL.md", "Lint everything.");
  put(project.path() / "skills/plain/SKILL.md", "Plain skill.");
  put(home / ".morvek/skills/notes/SKILL.md", "Take notes.");
  // 1000 characters over the 12000 that `skills_get` answers, so that the cut shows below.
  put(home / ".agents/skills/chores/SKILL.md", std::string(13000, 'c'));
  fs::create_directories(project.path() / ".morvek/skills/not-a-skill");

  HostProcess host(host_options());
  const Json root = {{"workspace_root", project.path().string()}};

  const Json menu = expect_ok(host, "agent_chat_slash_commands", root);
  // 23 entries stand ahead of the two command files, which take indexes 23 and 24, the project's
  // before the user's. A new entry ahead of them moves this count and both indexes.
  ASSERT_EQ(menu.size(), 25u);
  EXPECT_EQ(menu[0]["command"], "/review");
  EXPECT_EQ(menu[23], (Json{{"argumentHint", "<env>"},
                            {"command", "/deploy"},
                            {"custom", true},
                            {"description", "Ship it"},
                            {"source", "project:.zelk/commands"}}));
  EXPECT_EQ(menu[24]["source"], "user:~/.morvek/commands");

  Json expand = root;
  // The name is matched without regard to case, and the arguments take the place of $ARGUMENTS in
  // the body below the front matter.
  expand["command"] = "/Deploy";
  expand["args"] = "staging";
  const std::string prompt = expect_ok(host, "agent_chat_custom_commands_expand", expand)["prompt"];
  EXPECT_TRUE(prompt.starts_with("Deploy to staging.")) << prompt;
  expand["command"] = "/nothing";
  // An unknown command is no error: the call succeeds with a null prompt.
  EXPECT_EQ(expect_ok(host, "agent_chat_custom_commands_expand", expand)["prompt"], nullptr);

  const Json skills = expect_ok(host, "skills_list", root);
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& skill : skills) listed.emplace_back(skill["source"], skill["name"]);
  // Sorted by source, not in the order written above. The folder without a SKILL.md is left out.
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                        {"project:.agents/skills", "lint"},
                        {"project:.morvek/skills", "review"},
                        {"project:skills", "plain"},
                        {"user:~/.agents/skills", "chores"},
                        {"user:~/.morvek/skills", "notes"},
                    }));
  // The heading is passed over; the description is the first paragraph under it.
  EXPECT_EQ(skills[1]["description"], "Use this for reviews.");

  Json get = root;
  get["name"] = "CHORES";
  const Json got = expect_ok(host, "skills_get", get);
  // `call` answers the whole response, so its result is taken out before it is compared with what
  // `expect_ok` gave.
  EXPECT_EQ(host.call("skills_read", get)["result"], got);
  EXPECT_EQ(got["source"], "user/.agents/skills");
  EXPECT_EQ(got["chars"], 12000);
  EXPECT_EQ(got["truncated"], true);
  get["name"] = "not-a-skill";
  // A name with no skill succeeds with `found` false, while a call with no name is an error.
  EXPECT_EQ(expect_ok(host, "skills_get", get)["found"], false);
  EXPECT_EQ(expect_error(host, "skills_get", root), "name required");

  // Closing the input asks the host to end, so this has to come before the wait.
  host.close_stdin();
  EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace zelk::testing
