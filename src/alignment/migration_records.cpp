/*
 * Turns the migration records into JSON. Enumerations become fixed lower-case names, and each
 * union becomes an object with a tag, "type" for payloads and "kind" for transports, setting
 * values and outcomes. write_migration_report builds on write_candidate, which in turn calls the
 * name functions and the payload writer. The candidate keys and names are the ones the readers
 * look up, so a change to one side has to be made on the other too.
 */
#include "alignment/migration_records.h"

#include <nlohmann/json.hpp>

namespace zelk::alignment {
namespace {

using nlohmann::json;

// The names must equal those in read_migration_kind. The empty result after the switch is left for
// a value outside the enum.
std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Project:
      return "project";
    case Kind::Rule:
      return "rule";
    case Kind::McpServer:
      return "mcp_server";
    case Kind::Setting:
      return "setting";
  }
  return "";
}

json write_transport(const McpTransport& transport) {
  if (const auto* stdio = std::get_if<StdioTransport>(&transport)) {
    // The JSON library makes an object out of a braced list when each item is a pair that starts
    // with a string; that is how these nested braces become keys and values.
    return {{"kind", "stdio"}, {"command", stdio->command}, {"args", stdio->args}};
  }
  return {{"kind", "http"}, {"url", std::get<HttpTransport>(transport).url}};
}

json write_payload(const Payload& payload) {
  // One overload per alternative. A new Payload alternative without a matching overload stops
  // std::visit from compiling, so none can be forgotten.
  struct Writer {
    json operator()(const ProjectPayload& p) const {
      return {{"type", "project"}, {"path", p.path}, {"exists", p.exists}};
    }
    // The "workspace_root" key is written even when there is no root, as null, which rule_of reads
    // back as an unset optional.
    json operator()(const RulePayload& p) const {
      return {{"type", "rule"},
              {"source_path", p.source_path},
              {"workspace_root", p.workspace_root ? json(*p.workspace_root) : json(nullptr)},
              {"body", p.body},
              {"always_apply", p.always_apply},
              {"globs", p.globs}};
    }
    json operator()(const McpServerPayload& p) const {
      return {{"type", "mcp_server"},
              {"name", p.name},
              {"transport", write_transport(p.transport)},
              {"env_keys", p.env_keys}};
    }
    json operator()(const SettingPayload& p) const {
      return {{"type", "setting"},
              {"key", p.key},
              {"value", write_setting_value(p.value)},
              {"source_key", p.source_key}};
    }
    json operator()(const KeybindingPayload& p) const {
      return {{"type", "keybinding"},
              {"action", p.action},
              {"shortcut", p.shortcut},
              {"source_command", p.source_command}};
    }
  };
  return std::visit(Writer{}, payload);
}

}  // namespace

// These names also open the candidate ids built by the scan, as in "cursor|mcp|files". Changing
// one would make ids recorded earlier look new as well as break reading.
std::string_view client_name(Client client) {
  switch (client) {
    case Client::Cursor:
      return "cursor";
    case Client::VsCode:
      return "vscode";
    case Client::ClaudeCode:
      return "claude_code";
    case Client::Codex:
      return "codex";
  }
  return "";
}

// Wording for people; the JSON written here uses client_name instead.
std::string_view client_label(Client client) {
  switch (client) {
    case Client::Cursor:
      return "Cursor";
    case Client::VsCode:
      return "VS Code";
    case Client::ClaudeCode:
      return "Claude Code";
    case Client::Codex:
      return "Codex";
  }
  return "";
}

std::string_view write_migration_fidelity(Fidelity fidelity) {
  return fidelity == Fidelity::Direct ? "direct" : "partial";
}

// Keeps text and flags apart by tag, so the string "true" and the flag true stay different after a
// round trip.
json write_setting_value(const SettingValue& value) {
  if (const auto* text = std::get_if<StringSetting>(&value)) {
    return {{"kind", "string"}, {"value", text->value}};
  }
  return {{"kind", "bool"}, {"value", std::get<BoolSetting>(value).value}};
}

// Its eight keys are the ones candidate_from_value requires, so leaving one out makes the result
// unreadable there.
json write_candidate(const Candidate& c) {
  return {{"id", c.id},
          {"client", client_name(c.client)},
          {"kind", kind_name(c.kind)},
          {"fidelity", write_migration_fidelity(c.fidelity)},
          {"title", c.title},
          {"subtitle", c.subtitle},
          {"recommended", c.recommended},
          {"payload", write_payload(c.payload)}};
}

json write_migration_report(const MigrationReport& report) {
  // Starting from an explicit array makes an empty list come out as []; a default json value would
  // stay null if nothing were pushed.
  json installed = json::array();
  for (auto client : report.installed) installed.push_back(client_name(client));
  json candidates = json::array();
  for (const auto& c : report.candidates) candidates.push_back(write_candidate(c));
  json notes = json::array();
  for (const auto& n : report.not_applicable) {
    notes.push_back({{"client", client_name(n.client)}, {"what", n.what}, {"why", n.why}});
  }
  return {{"installed", std::move(installed)},
          {"candidates", std::move(candidates)},
          {"not_applicable", std::move(notes)},
          {"new_ids", report.new_ids}};
}

// Each outcome carries its own tag and just the fields that belong to it; a skipped or failed one
// has a reason in place of a result.
json write_migration_apply_outcome(const MigrationApplyOutcome& outcome) {
  struct Writer {
    json operator()(const outcome::Opened& o) const {
      return {{"kind", "opened"}, {"path", o.path}};
    }
    json operator()(const outcome::WroteRule& o) const {
      return {{"kind", "wrote_rule"}, {"destination", o.destination}};
    }
    json operator()(const outcome::AddedMcp& o) const {
      return {{"kind", "added_mcp"}, {"name", o.name}, {"disabled", o.disabled}};
    }
    json operator()(const outcome::AppliedSetting& o) const {
      return {{"kind", "applied_setting"}, {"key", o.key}};
    }
    json operator()(const outcome::AppliedKeybinding& o) const {
      return {{"kind", "applied_keybinding"}, {"action", o.action}, {"shortcut", o.shortcut}};
    }
    json operator()(const outcome::Skipped& o) const {
      return {{"kind", "skipped"}, {"reason", o.reason}};
    }
    json operator()(const outcome::Failed& o) const {
      return {{"kind", "failed"}, {"reason", o.reason}};
    }
  };
  return std::visit(Writer{}, outcome);
}

}  // namespace zelk::alignment
