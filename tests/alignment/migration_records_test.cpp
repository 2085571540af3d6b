// Candidates written for the front end and read back from it.
#include "alignment/migration_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::alignment {
namespace {

using nlohmann::json;

// Candidates and reports are turned into JSON and read back, and the tests pin both the written
// form and the exact error texts. Writing uses one strict form: objects with named fields,
// enumerations as strings, and a tag inside each union. Reading accepts several looser forms as
// well, but refuses a value as soon as one field does not fit. The helper fills the fixed fields,
// so a test varies just the payload and, if needed, the kind.
Candidate candidate_with(Payload payload, Kind kind = Kind::Project) {
  return {"id-1",  Client::VsCode, kind, Fidelity::Partial,
          "Title", "Sub",          true, std::move(payload)};
}

TEST(MigrationRecords, EveryPayloadReadsBackAsWritten) {
  // The samples cover a missing workspace root, empty and filled lists, both transports and both
  // setting types. Their order matters, because entries 2 and 3 are picked by index further down.
  const std::vector<Payload> payloads = {
      ProjectPayload{"/home/me/p", true},
      RulePayload{"/r/a.mdc", "/w", "body", false, {"*.ts", "src/**"}},
      RulePayload{"/r/CLAUDE.md", std::nullopt, "", true, {}},
      McpServerPayload{"docs", StdioTransport{"npx", {"-y", "docs"}}, {"A", "B"}},
      McpServerPayload{"web", HttpTransport{"https://x.test/mcp"}, {}},
      SettingPayload{"theme", StringSetting{"catppuccin-latte"}, "workbench.colorTheme"},
      SettingPayload{"flag", BoolSetting{true}, "x"},
      KeybindingPayload{"toggle-sidebar", "Ctrl+B", "workbench.action.toggleSidebarVisibility"},
  };
  for (const auto& payload : payloads) {
    // The kind stays Project for every payload here, so the round trip also shows that the reader
    // does not compare the kind with the payload's tag.
    const Candidate c = candidate_with(payload);
    const json written = write_candidate(c);
    // Going through text, and not just through the JSON value, proves that nothing is lost when
    // the candidate is sent as a string.
    auto back = candidate_from_value(json::parse(written.dump()));
    ASSERT_TRUE(back) << written << " " << back.error();
    EXPECT_EQ(*back, c) << written;
  }
  const json rule = write_candidate(candidate_with(payloads[2]))["payload"];
  // A missing workspace root is written as null and an empty list as [], so a consumer finds the
  // same keys in every rule. The keys come out in alphabetical order.
  EXPECT_EQ(
      rule.dump(),
      R"({"always_apply":true,"body":"","globs":[],"source_path":"/r/CLAUDE.md","type":"rule","workspace_root":null})");
  // A transport carries its tag as "kind" beside its own fields, whereas a payload uses "type".
  EXPECT_EQ(write_candidate(candidate_with(payloads[3]))["payload"]["transport"].dump(),
            R"({"args":["-y","docs"],"command":"npx","kind":"stdio"})");
}

TEST(MigrationRecords, ReadersAcceptTheLooserForms) {
  // Arrays in declaration order, enumerations as {"name": null}, numeric union tags, extra
  // keys and the tag anywhere.
  const json loose = json::array({"id-1",
                                  {{"vscode", nullptr}},
                                  "mcp_server",
                                  "direct",
                                  "t",
                                  "s",
                                  false,
                                  {{"env_keys", json::array()},
                                   {"name", "n"},
                                   {"transport", json::array({1, "https://u"})},
                                   {"selected", true},
                                   {"type", "mcp_server"}}});
  auto c = candidate_from_value(loose);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->client, Client::VsCode);
  EXPECT_EQ(std::get<McpServerPayload>(c->payload).transport,
            McpTransport(HttpTransport{"https://u"}));

  // In array form the tag comes first, followed by the source path, workspace root, body,
  // always-apply flag and globs. The null in third place becomes an empty optional.
  auto rule = read_migration_payload(json::array({"rule", "/a.md", nullptr, "b", true, {"g"}}));
  ASSERT_TRUE(rule) << rule.error();
  EXPECT_EQ(std::get<RulePayload>(*rule).workspace_root, std::nullopt);
  // Named fields may come in another order than the declared one. The kind 1 selects the boolean
  // setting.
  auto setting = read_migration_payload({{"type", "setting"},
                                         {"key", "k"},
                                         {"value", {{"kind", 1}, {"value", false}}},
                                         {"source_key", "s"}});
  ASSERT_TRUE(setting) << setting.error();
  EXPECT_EQ(std::get<SettingPayload>(*setting).value, SettingValue(BoolSetting{false}));
}

TEST(MigrationRecords, ReadersRefuseWhatIsNotTheirForm) {
  // Each object case below changes one thing in this valid candidate, so the error can be traced
  // to that change.
  const json good = write_candidate(candidate_with(ProjectPayload{"/p", true}));
  // Works on a copy, so one case does not affect the next.
  auto without = [&](const char* key) {
    json c = good;
    c.erase(key);
    return c;
  };
  auto with = [&](const char* key, json value) {
    json c = good;
    c[key] = std::move(value);
    return c;
  };
  // Names are matched with their case, so "Cursor" fails where "cursor" would pass. The object
  // form of a name needs exactly one key with a null value. Array lengths count the tag: a project
  // is tag, path and exists, which makes 3, and a candidate has 8 fields. Transport tags end at 1,
  // so 2 is out of range. "keybinding" is a payload type but not a kind.
  const std::vector<std::pair<json, std::string>> cases = {
      {without("recommended"), "missing field `recommended`"},
      {with("client", "Cursor"), "unknown variant `Cursor` of client"},
      {with("client", json{{"vscode", true}}), "invalid client: expected a variant name"},
      {with("client", json{{"vscode", nullptr}, {"codex", nullptr}}),
       "invalid client: expected a variant name"},
      {with("client", 1), "invalid client: expected a variant name"},
      {with("kind", "keybinding"), "unknown variant `keybinding` of kind"},
      {with("recommended", "true"), "invalid type for `recommended`: expected a boolean"},
      {with("title", nullptr), "invalid type for `title`: expected a string"},
      {with("payload", json{{"path", "/p"}, {"exists", true}}), "missing field `type`"},
      {with("payload", json{{"type", "project"}, {"path", "/p"}}), "missing field `exists`"},
      {with("payload", json::array({"project", "/p"})), "invalid length 2, expected 3"},
      {with("payload", json{{"type", "mcp_server"},
                            {"name", "n"},
                            {"env_keys", json::array()},
                            {"transport", {{"kind", 2}, {"url", "u"}}}}),
       "variant index 2 out of range"},
      {with("payload", json{{"type", "rule"},
                            {"source_path", "/a"},
                            {"body", "b"},
                            {"always_apply", true},
                            {"globs", {"a", 1}}}),
       "invalid type for `globs`: expected a sequence of strings"},
      {json::array({"id"}), "invalid length 1, expected 8"},
      {json("text"), "expected an object or an array"},
  };
  for (const auto& [value, error] : cases) {
    auto read = candidate_from_value(value);
    ASSERT_FALSE(read) << value;
    EXPECT_EQ(read.error(), error) << value;
  }
  // One bad candidate fails the list.
  EXPECT_FALSE(read_migration_candidate_list(json::array({good, without("recommended")})));
  // A single valid candidate is refused too, because the list reader wants an array around it.
  EXPECT_FALSE(read_migration_candidate_list(good));
  // The same candidate twice gives two entries: the reader does not remove duplicate ids.
  EXPECT_EQ(read_migration_candidate_list(json::array({good, good}))->size(), 2u);
}

TEST(MigrationRecords, OutcomesAndTheReportCarryEveryField) {
  // The outcome's type is written as "kind" among its own fields, so the front end can choose by
  // that key.
  EXPECT_EQ(write_migration_apply_outcome(outcome::AddedMcp{"docs", true}).dump(),
            R"({"disabled":true,"kind":"added_mcp","name":"docs"})");
  EXPECT_EQ(write_migration_apply_outcome(outcome::AppliedKeybinding{"a", "Ctrl+B"}).dump(),
            R"({"action":"a","kind":"applied_keybinding","shortcut":"Ctrl+B"})");
  // Two of the lists stay empty on purpose. They must still be written as [], so a reader need not
  // handle missing keys.
  MigrationReport report;
  report.installed = {Client::ClaudeCode};
  report.not_applicable = {{Client::Cursor, "w", "y"}};
  EXPECT_EQ(
      write_migration_report(report).dump(),
      R"({"candidates":[],"installed":["claude_code"],"new_ids":[],"not_applicable":[{"client":"cursor","what":"w","why":"y"}]})");
}

}  // namespace
}  // namespace zelk::alignment
