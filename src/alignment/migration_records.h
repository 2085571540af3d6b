/*
 * Holds plain value types that pass between the scan, the JSON code and the apply step. A
 * Candidate combines display text with a Payload variant that carries the data to act on, and a
 * MigrationApplyOutcome says what became of it. The writers and readers declared at the end
 * convert between these types and JSON. The enumerators' order is part of the contract, because
 * the readers turn table positions into enumerators and the scan sorts by them.
 */
#pragma once
// The records of client migration: the candidates a scan offers and the apply reads back,
// the scan's report and the apply's outcomes, with their JSON forms.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelk::alignment {

// Sets the first sort level of a report: Cursor's candidates come first and Codex's last. Insert a
// new client in the reader's name table at the same position.
enum class Client { Cursor, VsCode, ClaudeCode, Codex };
// Second sort level, so projects precede rules within a client. Keybindings have a payload type
// but no value of their own here.
enum class Kind { Project, Rule, McpServer, Setting };
enum class Fidelity { Direct, Partial };

// Equality is member by member, so the same arguments in another order make a different transport.
struct StdioTransport {
  std::string command;
  std::vector<std::string> args;
  bool operator==(const StdioTransport&) const = default;
};
struct HttpTransport {
  std::string url;
  bool operator==(const HttpTransport&) const = default;
};
using McpTransport = std::variant<StdioTransport, HttpTransport>;

struct StringSetting {
  std::string value;
  bool operator==(const StringSetting&) const = default;
};
struct BoolSetting {
  bool value = false;
  bool operator==(const BoolSetting&) const = default;
};
using SettingValue = std::variant<StringSetting, BoolSetting>;

struct ProjectPayload {
  std::string path;
  // What the scan saw; the folder may have come or gone by the time the candidate is applied.
  bool exists = false;
  bool operator==(const ProjectPayload&) const = default;
};
struct RulePayload {
  std::string source_path;
  // Unset for a user-level rule, set to the project folder for one found in a workspace.
  std::optional<std::string> workspace_root;
  std::string body;
  bool always_apply = false;
  std::vector<std::string> globs;
  bool operator==(const RulePayload&) const = default;
};
struct McpServerPayload {
  std::string name;
  McpTransport transport;
  // Variable names alone; the record has no field for their values.
  std::vector<std::string> env_keys;
  bool operator==(const McpServerPayload&) const = default;
};
struct SettingPayload {
  std::string key;
  SettingValue value;
  std::string source_key;
  bool operator==(const SettingPayload&) const = default;
};
struct KeybindingPayload {
  std::string action;
  std::string shortcut;
  std::string source_command;
  bool operator==(const KeybindingPayload&) const = default;
};
using Payload =
    std::variant<ProjectPayload, RulePayload, McpServerPayload, SettingPayload, KeybindingPayload>;

struct Candidate {
  // Built as client, type and path or name, joined with "|". The scan keeps one candidate per id
  // and compares ids with those already seen.
  std::string id;
  Client client = Client::Cursor;
  Kind kind = Kind::Project;
  Fidelity fidelity = Fidelity::Direct;
  std::string title;
  std::string subtitle;
  bool recommended = false;
  // A default Candidate holds an empty ProjectPayload, the first alternative, which agrees with
  // the default `kind`.
  Payload payload;
  bool operator==(const Candidate&) const = default;
};

// Something a client has that is not offered for migration, with the explanation to show for it.
struct MigrationNotApplicable {
  Client client;
  std::string what;
  std::string why;
};

struct MigrationReport {
  std::vector<Client> installed;
  std::vector<Candidate> candidates;
  std::vector<MigrationNotApplicable> not_applicable;
  // Ids from `candidates`, in the same order, that were not seen before. Also empty when the scan
  // was given no seen ids at all, so empty does not prove that nothing is new.
  std::vector<std::string> new_ids;
};

namespace outcome {
struct Opened {
  std::string path;
};
struct WroteRule {
  std::string destination;
};
struct AddedMcp {
  std::string name;
  // Starts as true, in line with add_migrated_mcp_server, which adds entries switched off.
  bool disabled = true;
};
struct AppliedSetting {
  std::string key;
};
struct AppliedKeybinding {
  std::string action;
  std::string shortcut;
};
struct Skipped {
  std::string reason;
};
struct Failed {
  std::string reason;
};
}  // namespace outcome
using MigrationApplyOutcome =
    std::variant<outcome::Opened, outcome::WroteRule, outcome::AddedMcp, outcome::AppliedSetting,
                 outcome::AppliedKeybinding, outcome::Skipped, outcome::Failed>;

// "cursor", "vscode", "claude_code", "codex".
std::string_view client_name(Client client);
// "Cursor", "VS Code", "Claude Code", "Codex".
std::string_view client_label(Client client);
// "direct" or "partial".
std::string_view write_migration_fidelity(Fidelity fidelity);

nlohmann::json write_migration_report(const MigrationReport& report);
nlohmann::json write_migration_apply_outcome(const MigrationApplyOutcome& outcome);
nlohmann::json write_setting_value(const SettingValue& value);
// Its result can be given to candidate_from_value to get an equal candidate back.
nlohmann::json write_candidate(const Candidate& candidate);

// The readers accept the written forms and a few more (objects or arrays, enumerations as
// {"name": null}, numeric union tags); the error names the first problem.
std::expected<Candidate, std::string> candidate_from_value(const nlohmann::json& value);
// The whole list or the first element's error.
std::expected<std::vector<Candidate>, std::string> read_migration_candidate_list(
    const nlohmann::json& value);
std::expected<Client, std::string> read_migration_client(const nlohmann::json& value);
std::expected<Kind, std::string> read_migration_kind(const nlohmann::json& value);
std::expected<Fidelity, std::string> read_migration_fidelity(const nlohmann::json& value);
// The one reader here that refuses a number as the outermost tag; it wants the payload's type by
// name.
std::expected<Payload, std::string> read_migration_payload(const nlohmann::json& value);

}  // namespace zelk::alignment
