// Applying chosen candidates: rule files, switched-off MCP entries beside the user's own,
// opened workspaces, and the ids remembered as seen.
#include "alignment/migration_apply.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "alignment/commands.h"
#include "core/service.h"
#include "core/tables.h"
#include "core/workspace_ops.h"
#include "services/host_services.h"
#include "store/store.h"
#include "support/temp_folder.h"

namespace zelk::alignment {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Small helpers build files and JSON candidates, and the tests feed them to the rule renderer, to
// the MCP config writer and, through the fixture, to the whole apply command. The results are
// checked twice, once in the returned JSON and once in the files left on disk. The fixture's tests
// share the paths under the user's configuration, so each expects to start without the files that
// an earlier one wrote. A candidate list is read as a whole first, then applied in order, and the
// handled ids end up in the seen file.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  // A file that cannot be opened yields an empty string here without an error, so a missing file
  // shows up as a failed comparison in the caller.
  out << in.rdbuf();
  return out.str();
}

void put_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The temporary stream is flushed and closed at the end of this statement, so the code under
  // test can read the full text at once. Existing content is replaced.
  std::ofstream(file, std::ios::binary) << text;
}

// The kind and the payload's own "type" tag are set separately, which lets a test pair the kind
// "setting" with a keybinding payload. The caller must put the tag into the payload.
json candidate(std::string id, std::string client, std::string kind, json payload) {
  return {{"id", std::move(id)},
          {"client", std::move(client)},
          {"kind", std::move(kind)},
          {"fidelity", "direct"},
          {"title", "t"},
          {"subtitle", "s"},
          {"recommended", true},
          {"payload", std::move(payload)}};
}

// The id is built from the name, as in "cursor|mcp|docs", so two servers with different names also
// count as two entries in the seen file.
json mcp_candidate(const std::string& name, json transport, json env_keys = json::array()) {
  return candidate("cursor|mcp|" + name, "cursor", "mcp_server",
                   {{"type", "mcp_server"},
                    {"name", name},
                    {"transport", std::move(transport)},
                    {"env_keys", std::move(env_keys)}});
}

TEST(ImportedRules, FileNamesAndText) {
  // The name is "imported-", the client, and the file's stem in lower case with other characters
  // turned into dashes. In "Café Menu 2" the é and the space give one dash each and are not
  // merged, hence "caf--menu-2". A stem with nothing left, such as "--!", becomes "rule".
  // Backslashes separate folders too.
  const std::vector<std::tuple<std::string, Client, std::string>> names = {
      {"/w/.cursor/rules/React Hooks.mdc", Client::Cursor, "imported-cursor-react-hooks.md"},
      {"/h/.claude/CLAUDE.md", Client::ClaudeCode, "imported-claude_code-claude.md"},
      {"/w/.cursorrules", Client::Cursor, "imported-cursor-rule.md"},
      {"C:\\r\\--!.md", Client::Codex, "imported-codex-rule.md"},
      {"/r/Café Menu 2.md", Client::VsCode, "imported-vscode-caf--menu-2.md"},
  };
  for (const auto& [source, client, name] : names) {
    EXPECT_EQ(imported_rule_file_name(source, client), name) << source;
  }
  // The description uses the client's display name and the bare file name, while the marker
  // comment keeps the full path. The body is trimmed and ends in one newline, and empty globs
  // write no globs line.
  EXPECT_EQ(
      render_imported_rule("/h/.claude/CLAUDE.md", Client::ClaudeCode, "  Be brief.\n", true, {}),
      "---\ndescription: Imported from Claude Code (CLAUDE.md)\nalwaysApply: true\n---\n"
      "<!-- imported by zelk from /h/.claude/CLAUDE.md · edit freely; re-import overwrites this "
      "file only -->\n\nBe brief.\n");
  EXPECT_EQ(
      render_imported_rule("a.mdc", Client::Cursor, "b", false, {"*.ts", "src/**"}),
      "---\ndescription: Imported from Cursor (a.mdc)\nglobs: *.ts, src/**\nalwaysApply: false\n"
      "---\n<!-- imported by zelk from a.mdc · edit freely; re-import overwrites this file only "
      "-->\n\nb\n");
}

TEST(MigratedMcpServers, EntriesAreAddedSwitchedOffAndNothingElseIsLost) {
  zelk::testing::TempFolder tmp;
  const fs::path file = tmp.path() / "cfg" / "zelk" / "mcp.json";
  // Neither "cfg" nor "cfg/zelk" exists yet, so the call has to create the folders as well as the
  // file.
  ASSERT_TRUE(add_migrated_mcp_server(file, "docs", StdioTransport{"npx", {"-y"}}, {"TOKEN"}));
  // The whole text is compared, which pins the sorted keys, the two-space indent and the missing
  // final newline. TOKEN gets an empty value because only the variable's name is passed in.
  EXPECT_EQ(read_all(file),
            "{\n  \"mcpServers\": {\n    \"docs\": {\n      \"args\": [\n        \"-y\"\n      ],\n"
            "      \"command\": \"npx\",\n      \"enabled\": false,\n      \"env\": {\n"
            "        \"TOKEN\": \"\"\n      }\n    }\n  }\n}");
  // The mask keeps the nine read, write and execute bits. Just the owner may read or write the
  // file, since env values in it can be secrets.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(add_migrated_mcp_server(file, "web", HttpTransport{"https://w"}, {}));
  const std::string before = read_all(file);
  // The name alone decides a clash: "docs" is refused although the transport differs. The byte
  // comparison after it shows that a refusal does not even reformat the file.
  EXPECT_EQ(add_migrated_mcp_server(file, "docs", HttpTransport{"x"}, {}).error(),
            "already exists");
  EXPECT_EQ(read_all(file), before);
  EXPECT_EQ(
      json::parse(before)["mcpServers"]["web"],
      json({{"enabled", false}, {"env", json::object()}, {"type", "http"}, {"url", "https://w"}}));

  // The first two texts are valid JSON of the wrong shape. The third holds a comment, which plain
  // JSON does not allow; refusing it keeps the user's comment, which a parse and rewrite would
  // drop.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"[1]", "mcp.json is not an object"},
      {R"({"mcpServers":[]})", "mcpServers is not an object"},
      {"{\n  // mine\n  \"mcpServers\": {}\n}", "mcp.json is not valid JSON: "},
  };
  for (const auto& [text, error] : refused) {
    put_file(file, text);
    auto added = add_migrated_mcp_server(file, "x", HttpTransport{"u"}, {});
    ASSERT_FALSE(added) << text;
    // A prefix is enough because the parser's own detail follows the colon in the invalid JSON
    // case.
    EXPECT_TRUE(added.error().starts_with(error)) << added.error();
    EXPECT_EQ(read_all(file), text);
  }
}

// The apply command with a core service whose store may refuse new workspaces.
class MigrationApply : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME must be set, because a path cannot be made from the null pointer that getenv returns
    // otherwise.
    home_ = std::getenv("HOME");
    core_ = std::make_shared<core::CoreService>(std::make_shared<services::HostServices>());
  }

  // The answer has two layers: the outer one is empty when the command is not handled here, the
  // inner one holds the result or an error. When either check fails, a null value is returned, so
  // the test goes on without reading an empty result.
  json call(std::string_view cmd, const json& args) {
    auto answer = handle_client_migration_request(*core_, cmd, args);
    EXPECT_TRUE(answer && *answer) << cmd;
    return answer && *answer ? **answer : json();
  }

  // Makes adding a workspace fail inside a real store, so the error travels the same way as a true
  // database error. A failed ASSERT leaves this helper but not the test that called it.
  void refuse_new_workspaces() {
    store::SchemaRegistry schema;
    core::register_tables(schema);
    auto opened = store::open_store(store_dir_.path(), schema);
    ASSERT_TRUE(opened);
    // The migrations have to run before the trigger is created, as the trigger needs the
    // workspaces table to exist.
    ASSERT_TRUE(store::run_migrations(**opened));
    core_->services().attach_store(*opened);
    // The lock is held until the helper returns, so the command under test can take the connection
    // afterwards.
    auto conn = (*opened)->lock();
    ASSERT_TRUE(
        conn->execute_batch("CREATE TRIGGER full BEFORE INSERT ON workspaces BEGIN SELECT "
                            "RAISE(ABORT, 'disk full'); END;"));
  }

  fs::path home_;
  zelk::testing::TempFolder store_dir_;
  zelk::testing::TempFolder work_;
  std::shared_ptr<core::CoreService> core_;
};

TEST_F(MigrationApply, AnUnreadableListAppliesAndWritesNothing) {
  const json good = mcp_candidate("a", {{"kind", "http"}, {"url", "u"}});
  json bad = good;
  // Without this field the candidate cannot be read. It later stands beside a good one, which must
  // not be applied either.
  bad.erase("recommended");
  // This reply has no "opened", "settings" or "keybindings" keys, unlike the reply to a list that
  // was read and applied.
  const json empty = {{"succeeded", 0}, {"failed", 0}, {"outcomes", json::array()}};
  for (const json& args :
       {json::object(), json{{"candidates", "x"}}, json{{"candidates", {good, bad}}},
        json{{"candidates", json::array()}}, json(nullptr)}) {
    EXPECT_EQ(call("client_migration_apply", args), empty) << args;
  }
  EXPECT_FALSE(fs::exists(user_mcp_config_path()));
  EXPECT_FALSE(fs::exists(migration_seen_path()));
  // No value at all means that the command belongs to another handler, which differs from an
  // error.
  EXPECT_FALSE(handle_client_migration_request(*core_, "workspace_list", {}).has_value());
}

TEST_F(MigrationApply, EachCandidateGetsItsOutcome) {
  put_file(user_mcp_config_path(),
           R"({"mcpServers":{"mine":{"command":"m","env":{"K":"secret"}}},"other":1})");
  // The id "b" matches none of the candidates below, so it shows that earlier ids are merged with
  // the new ones and not replaced.
  put_file(migration_seen_path(), R"(["b"])");
  const fs::path project = work_.path() / "proj";
  fs::create_directories(project);
  // Two candidates share the id "c" on purpose: both are applied on their own, yet the seen file
  // lists the id once. The server "docs" names its transport by the number 0, which stands for
  // stdio.
  const json candidates = json::array({
      candidate("a", "cursor", "project",
                {{"type", "project"}, {"path", project.string()}, {"exists", true}}),
      candidate("c", "vscode", "project",
                {{"type", "project"}, {"path", "/gone"}, {"exists", false}}),
      candidate("c", "claude_code", "rule",
                {{"type", "rule"},
                 {"source_path", "/h/.claude/CLAUDE.md"},
                 {"workspace_root", nullptr},
                 {"body", " hi "},
                 {"always_apply", true},
                 {"globs", json::array()}}),
      candidate("d", "cursor", "rule",
                {{"type", "rule"},
                 {"source_path", "/x/React Hooks.mdc"},
                 {"workspace_root", project.string()},
                 {"body", "b"},
                 {"always_apply", false},
                 {"globs", {"*.ts"}}}),
      mcp_candidate("mine", {{"kind", "stdio"}, {"command", "x"}, {"args", json::array()}}),
      mcp_candidate("docs", {{"kind", 0}, {"command", "npx"}, {"args", {"-y", "docs"}}}, {"TOKEN"}),
      candidate("e", "vscode", "setting",
                {{"type", "setting"},
                 {"key", "theme"},
                 {"source_key", "workbench.colorTheme"},
                 {"value", {{"kind", "string"}, {"value", "catppuccin-latte"}}}}),
      candidate("f", "vscode", "setting",
                {{"type", "keybinding"},
                 {"action", "toggle-sidebar"},
                 {"shortcut", "Ctrl+B"},
                 {"source_command", "workbench.action.toggleSidebarVisibility"}}),
  });
  const json answer = call("client_migration_apply", {{"candidates", candidates}});

  // A rule without a workspace root goes to the user's rules folder, and one with a root goes to
  // ".zelk/rules" below that root.
  const fs::path user_rule = user_rules_dir() / "imported-claude_code-claude.md";
  const fs::path workspace_rule = project / ".zelk" / "rules" / "imported-cursor-react-hooks.md";
  std::vector<json> outcomes;
  for (const auto& row : answer["outcomes"]) outcomes.push_back(row["outcome"]);
  // Outcomes keep the order of the candidates. The paths are pasted into the JSON text unescaped,
  // so they must not contain quotes or backslashes.
  EXPECT_EQ(json(outcomes), json::parse(R"([
      {"kind":"opened","path":")" + project.string() +
                                        R"("},
      {"kind":"skipped","reason":"Folder no longer exists"},
      {"destination":")" + user_rule.string() +
                                        R"(","kind":"wrote_rule"},
      {"destination":")" + workspace_rule.string() +
                                        R"(","kind":"wrote_rule"},
      {"kind":"skipped","reason":"Already configured"},
      {"disabled":true,"kind":"added_mcp","name":"docs"},
      {"key":"theme","kind":"applied_setting"},
      {"action":"toggle-sidebar","kind":"applied_keybinding","shortcut":"Ctrl+B"}])"));
  // Eight candidates give six successes and two skips, the missing folder and the server "mine".
  // Skips are in neither count, so the two numbers need not add up to the length of the list.
  EXPECT_EQ(answer["succeeded"], 6);
  EXPECT_EQ(answer["failed"], 0);
  ASSERT_EQ(answer["opened"].size(), 1u);
  EXPECT_TRUE(answer["opened"][0]["handle"].get<std::string>().starts_with("workspace:"));
  // Settings and shortcuts are handed back in the reply for the caller, reduced to what it needs:
  // "source_key" and "source_command" are left out.
  EXPECT_EQ(
      answer["settings"],
      json::parse(R"([{"key":"theme","value":{"kind":"string","value":"catppuccin-latte"}}])"));
  EXPECT_EQ(answer["keybindings"],
            json::parse(R"([{"action":"toggle-sidebar","shortcut":"Ctrl+B"}])"));

  auto workspaces = core::list_workspaces(*core_);
  ASSERT_TRUE(workspaces);
  ASSERT_EQ(workspaces->size(), 1u);
  EXPECT_EQ(workspaces->at(0).name, "proj");
  EXPECT_TRUE(read_all(user_rule).ends_with("-->\n\nhi\n"));
  EXPECT_TRUE(fs::exists(workspace_rule));
  // The user's own server keeps its env value, and the unrelated top-level key survives the
  // rewrite.
  const json mcp = json::parse(read_all(user_mcp_config_path()));
  EXPECT_EQ(mcp["other"], 1);
  EXPECT_EQ(mcp["mcpServers"]["mine"]["env"]["K"], "secret");
  EXPECT_EQ(mcp["mcpServers"]["docs"]["env"], json({{"TOKEN", ""}}));
  // Skipped candidates are remembered as well: "cursor|mcp|mine" and the "c" of the missing folder
  // count as seen. The list is sorted and free of duplicates.
  EXPECT_EQ(read_all(migration_seen_path()),
            "[\n  \"a\",\n  \"b\",\n  \"c\",\n  \"cursor|mcp|docs\",\n"
            "  \"cursor|mcp|mine\",\n  \"d\",\n  \"e\",\n  \"f\"\n]");
}

TEST_F(MigrationApply, AFolderThatCannotBeOpenedIsAFailure) {
  refuse_new_workspaces();
  // The root folder surely exists, so the failure must come from the store and not from a missing
  // path.
  const json answer = call("client_migration_apply",
                           {{"candidates",
                             {candidate("p", "codex", "project",
                                        {{"type", "project"}, {"path", "/"}, {"exists", true}})}}});
  EXPECT_EQ(answer["succeeded"], 0);
  EXPECT_EQ(answer["failed"], 1);
  EXPECT_EQ(answer["opened"], json::array());
  EXPECT_EQ(answer["outcomes"][0]["outcome"]["kind"], "failed");
  // The store's own message has to reach the reason shown to the user. The search allows for other
  // text around it.
  EXPECT_NE(answer["outcomes"][0]["outcome"]["reason"].get<std::string>().find("disk full"),
            std::string::npos);
}

TEST_F(MigrationApply, ConcurrentAppliesKeepEveryServer) {
  put_file(user_mcp_config_path(), R"({"mcpServers":{"mine":{"command":"m"}}})");
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while earlier threads may
    // still be running.
    threads.emplace_back([this, t] {
      json list = json::array();
      for (int i = 0; i < kEach; ++i) {
        // Names run from "s0-0" to "s3-9", forty in all without a repeat, so no entry can be
        // turned away as already configured.
        list.push_back(mcp_candidate("s" + std::to_string(t) + "-" + std::to_string(i),
                                     {{"kind", "http"}, {"url", "u"}}));
      }
      handle_client_migration_request(*core_, "client_migration_apply", {{"candidates", list}});
    });
  }
  for (auto& t : threads) t.join();
  // One server of the user's plus 4 * 10 added ones makes 41. If two applies read the same old
  // file and both wrote it back, the later write would drop entries and the count would fall
  // short.
  EXPECT_EQ(json::parse(read_all(user_mcp_config_path()))["mcpServers"].size(),
            1u + kThreads * kEach);
  // The user's own server was not a candidate, so the seen file holds 40 ids and not 41.
  EXPECT_EQ(json::parse(read_all(migration_seen_path())).size(), std::size_t{kThreads * kEach});
}

}  // namespace
}  // namespace zelk::alignment
