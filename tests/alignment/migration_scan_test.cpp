// The scan over in-memory client files: who is installed, the candidates in their order, the
// notes, and the ids reported as new.
#include "alignment/migration_scan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::alignment {
namespace {

using nlohmann::json;
using Files = std::map<std::string, std::string>;

// Each test describes the clients' files as a map from path to text, runs the scan over it and
// compares the report. Paths under "/h" stand for the home folder and those under "/a" for the
// application data, so the real disk plays no part in the input. The scan also takes the known
// workspace roots and the ids already seen. A candidate's id is made of client, kind and source,
// which is why comparing ids checks both the selection and the order.
ClientConfigRoots overlay(Files files, std::set<std::string> dirs = {}) {
  return {"/h", "/a", std::move(files), std::move(dirs)};
}

std::vector<std::string> ids_of(const MigrationReport& report) {
  std::vector<std::string> out;
  for (const auto& c : report.candidates) out.push_back(c.id);
  return out;
}

TEST(MigrationScan, NothingInstalledAndNoRootsGivesAnEmptyReport) {
  // An extension folder alone does not make the editor count as installed. The seen id "x" matches
  // no candidate and leaves no trace in the report.
  auto report =
      scan_client_migration_candidates(overlay({{"/h/.vscode/extensions/x/p", ""}}), {}, {"x"});
  EXPECT_EQ(write_migration_report(report).dump(),
            R"({"candidates":[],"installed":[],"new_ids":[],"not_applicable":[]})");
}

TEST(MigrationScan, CursorFromItsHomeFolderAlone) {
  auto report = scan_client_migration_candidates(
      overlay(
          {{"/h/.cursor/mcp.json",
            R"({"mcpServers":{"gh":{"command":"npx","args":["-y","gh"],"env":{"B":"secret-b","A":"secret-a"}}}})"},
           {"/h/.cursor/skills-cursor/a/SKILL.md", ""},
           {"/h/.cursor/skills-cursor/b", ""},
           {"/h/.cursor/skills-cursor/.DS_Store", ""}}),
      {}, {});
  EXPECT_EQ(report.installed, (std::vector<Client>{Client::Cursor}));
  ASSERT_EQ(report.candidates.size(), 1u);
  const json c = write_candidate(report.candidates[0]);
  EXPECT_EQ(c["id"], "cursor|mcp|gh");
  // The variables are listed by name and sorted, although the file has B before A.
  EXPECT_EQ(c["subtitle"], "npx -y gh · env: A, B");
  EXPECT_EQ(c["payload"]["env_keys"], json::array({"A", "B"}));
  // Both env values contain the word "secret", so searching the whole written report shows that no
  // value slipped into a title, subtitle or note.
  EXPECT_EQ(write_migration_report(report).dump().find("secret"), std::string::npos);
  std::vector<std::string> notes;
  for (const auto& n : report.not_applicable) notes.push_back(n.what);
  // The count of 2 comes from the entries "a" and "b"; ".DS_Store" is left out.
  EXPECT_EQ(notes, (std::vector<std::string>{"Composer chat history", "2 Cursor skills",
                                             "Account and API keys"}));
}

TEST(MigrationScan, CandidatesComeByClientKindAndFoldedTitle) {
  // Several entries are there to be dropped or merged. "/w/beta" and "/w/beta/" become one
  // project, the blank AGENTS.md and the rule with nothing after its front matter give no
  // candidate, and notes.txt has the wrong extension. The file "/w/Alpha/x" makes its folder
  // exist, while "/gone" has no file and counts as missing.
  const Files files = {
      {"/a/Code/User/settings.json", R"({"workbench.colorTheme":"Quiet Light"})"},
      {"/a/Code/User/globalStorage/storage.json",
       R"({"backupWorkspaces":{"folders":[{"folderUri":"file:///w/beta"},{"folderUri":"file:///w/Alpha"},{"folderUri":"file:///gone"}]}})"},
      {"/h/.claude.json",
       R"({"projects":{"/w/beta":{},"/w/beta/":{}},"mcpServers":{"z":{"url":"https://z"}}})"},
      {"/h/.claude/CLAUDE.md", "Be brief.\n"},
      {"/h/.codex/config.toml",
       "[mcp_servers.b]\ncommand = \"b\"\n[mcp_servers.A]\ncommand = \"a\"\n"},
      {"/h/.codex/AGENTS.md", "  \n"},
      {"/h/.codex/session_index.jsonl", "{\"cwd\":\"/w/Alpha\"}\n"},
      {"/w/beta/.cursor/rules/style.MDC", "---\nglobs: a, b\n---\nStyle.\n"},
      {"/w/beta/.cursor/rules/blank.mdc", "---\ndescription: x\n---\n   \n"},
      {"/w/beta/.cursor/rules/notes.txt", "text"},
      {"/w/beta/CLAUDE.md", "Project rule."},
      {"/w/Alpha/x", ""},
  };
  // The root is given with backslashes and a trailing one. The ids below show it brought to the
  // form "/w/beta" first.
  auto report =
      scan_client_migration_candidates(overlay(files, {"/a/Code/User"}), {"\\w\\beta\\"}, {});
  // Cursor is not listed, yet its rule in the workspace is still offered: workspace rules do not
  // depend on the client being installed.
  EXPECT_EQ(report.installed,
            (std::vector<Client>{Client::VsCode, Client::ClaudeCode, Client::Codex}));
  // Clients come first, then kinds, with projects before rules and settings, and servers last.
  // Within a kind the title decides, so VS Code's folders run Alpha, beta, gone.
  EXPECT_EQ(ids_of(report), (std::vector<std::string>{
                                "cursor|rule|/w/beta/.cursor/rules/style.MDC",
                                "vscode|project|/w/Alpha",
                                "vscode|project|/w/beta",
                                "vscode|project|/gone",
                                "vscode|setting|workbench.colorTheme",
                                "claude_code|project|/w/beta",
                                "claude_code|rule|/h/.claude/CLAUDE.md",
                                "claude_code|rule|/w/beta/CLAUDE.md",
                                "claude_code|mcp|z",
                                "codex|project|/w/Alpha",
                                "codex|mcp|A",
                                "codex|mcp|b",
                            }));
  const json gone = write_candidate(report.candidates[3]);
  EXPECT_EQ(gone["subtitle"], "/gone · folder not found");
  // A project whose folder is missing stays in the list, but it is not recommended.
  EXPECT_EQ(gone["recommended"], false);
  EXPECT_EQ(write_candidate(report.candidates[0])["subtitle"], "beta · style.MDC · a, b");
  EXPECT_EQ(write_candidate(report.candidates[6])["subtitle"],
            "user-level · CLAUDE.md · always applied");
  // Null marks a rule from the home folder, which belongs to no workspace; the next candidate's
  // rule carries its own root.
  EXPECT_EQ(write_candidate(report.candidates[6])["payload"]["workspace_root"], nullptr);
  EXPECT_EQ(write_candidate(report.candidates[7])["payload"]["workspace_root"], "/w/beta");
  // Before anything was applied nothing is new; afterwards everything not seen is.
  EXPECT_TRUE(report.new_ids.empty());
  auto later = scan_client_migration_candidates(overlay(files, {"/a/Code/User"}), {"/w/beta"},
                                                {"codex|mcp|A", "unrelated"});
  // The expected list is taken from the report itself, so this also pins that new ids keep the
  // order of the candidates. The seen id "unrelated" changes nothing.
  auto expected = ids_of(later);
  std::erase(expected, "codex|mcp|A");
  EXPECT_EQ(later.new_ids, expected);
}

TEST(MigrationScan, RuleCandidatesOfAFolder) {
  // The rule has neither globs nor an always-apply flag, which makes it "on request". "x.mdc" is a
  // folder with a file in it and must not be taken for a rule despite its name.
  const ClientConfigRoots roots =
      overlay({{"/w/.cursor/rules/on-request.md", "---\ndescription: \"Ask\"\n---\nBody"},
               {"/w/.cursor/rules/x.mdc/inner", "folder"}});
  auto rules = collect_rule_candidates("/w", roots);
  ASSERT_EQ(rules.size(), 1u);
  const json c = write_candidate(rules[0]);
  // The title is the description from the front matter without its quotes, and the body starts
  // after the closing dashes.
  EXPECT_EQ(c["title"], "Ask");
  EXPECT_EQ(c["subtitle"], "w · on-request.md · on request");
  EXPECT_EQ(c["payload"]["body"], "Body");
}

}  // namespace
}  // namespace zelk::alignment
