/*
 * Applies migration candidates taken from other clients, and keeps the list of candidates already
 * seen. Each candidate's payload type picks the action: rules and MCP servers go through the
 * writer and adder the caller supplies, while the other kinds only yield an outcome that names
 * what was chosen. write_rule_file and add_migrated_mcp_server do the actual file work and fit
 * those two roles. Outcomes become rows, and the totals are derived from the rows. The seen list
 * is separate state in its own file; applying candidates does not update it, so
 * mark_migration_candidates_seen has to be called for that.
 */
#include "alignment/migration_apply.h"

#include <sys/stat.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "conversation/name_helpers.h"
#include "json/text_parser.h"
#include "platform/regular_file.h"
#include "runtime/files.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::alignment {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The most that is read of the seen list or mcp.json: 64 MiB. A longer file is treated as
// unreadable, never used in part.
constexpr std::size_t kMaxStateFileBytes = 64 * 1024 * 1024;

std::expected<void, std::string> make_parent(const fs::path& file) {
  // A bare file name has no folder to create, and create_directories would report an error for an
  // empty path.
  if (!file.has_parent_path()) return {};
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(runtime::os_error_text(ec.value()));
  return {};
}

// The file's own permissions survive the rewrite; a new one is private, since users keep
// keys in the env values of their MCP servers.
int mode_to_keep(const fs::path& file) {
  struct stat st {};
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  if (::stat(file.c_str(), &st) == 0) return static_cast<int>(st.st_mode & 07777);
  return 0600;
}

// Builds the server entry in one of two shapes: url and type for HTTP, command and args for a
// local process.
json entry_for(const McpTransport& transport, const std::vector<std::string>& env_keys) {
  json env = json::object();
  // Only the names of the variables are carried over; the values are left empty for the user to
  // fill in.
  for (const auto& key : env_keys) env[key] = "";
  json entry = {{"env", std::move(env)}};
  if (const auto* http = std::get_if<HttpTransport>(&transport)) {
    entry["url"] = http->url;
    entry["type"] = "http";
  } else {
    const auto& stdio = std::get<StdioTransport>(transport);
    entry["command"] = stdio.command;
    entry["args"] = stdio.args;
  }
  // An imported server starts switched off, so adding the entry does not by itself ask for a
  // command to be run or a URL to be contacted.
  entry["enabled"] = false;
  return entry;
}

// A skipped candidate counts neither as a success nor as a failure, so the two totals may add up
// to less than the number of rows.
bool counts_as_success(const MigrationApplyOutcome& outcome) {
  return !std::holds_alternative<outcome::Skipped>(outcome) &&
         !std::holds_alternative<outcome::Failed>(outcome);
}

MigrationApplyOutcome apply_one(const Candidate& c, const fs::path& user_rules,
                                const RuleWriter& write_rule, const McpAdder& add_mcp) {
  // The visitor holds references only, which is enough because it lives no longer than the
  // std::visit call below.
  struct Applier {
    const Candidate& c;
    const fs::path& user_rules;
    const RuleWriter& write_rule;
    const McpAdder& add_mcp;

    MigrationApplyOutcome operator()(const ProjectPayload& p) const {
      // `exists` was recorded in the payload earlier; the disk is not asked again here.
      if (!p.exists) return outcome::Skipped{"Folder no longer exists"};
      return outcome::Opened{p.path};
    }
    MigrationApplyOutcome operator()(const RulePayload& p) const {
      // A rule that came from a workspace goes into that workspace's own .zelk/rules; one without
      // a workspace goes to the user's folder.
      const fs::path folder =
          p.workspace_root ? fs::path(*p.workspace_root) / ".zelk" / "rules" : user_rules;
      const fs::path destination = folder / imported_rule_file_name(p.source_path, c.client);
      auto written = write_rule(destination, render_imported_rule(p.source_path, c.client, p.body,
                                                                  p.always_apply, p.globs));
      if (!written) return outcome::Failed{written.error()};
      return outcome::WroteRule{text::decode_utf8_lossy(destination.string())};
    }
    MigrationApplyOutcome operator()(const McpServerPayload& p) const {
      auto added = add_mcp(p.name, p.transport, p.env_keys);
      if (added) return outcome::AddedMcp{p.name, true};
      // The adder reports errors as text only, so a duplicate is recognised by the word "already",
      // in any case. add_migrated_mcp_server answers "already exists" for a taken name; rewording
      // that message would turn these skips into failures.
      if (text::ascii_lower(added.error()).find("already") != std::string::npos) {
        return outcome::Skipped{"Already configured"};
      }
      return outcome::Failed{added.error()};
    }
    MigrationApplyOutcome operator()(const SettingPayload& p) const {
      // Nothing is stored at this point; the outcome just carries the key back to the caller.
      return outcome::AppliedSetting{p.key};
    }
    MigrationApplyOutcome operator()(const KeybindingPayload& p) const {
      return outcome::AppliedKeybinding{p.action, p.shortcut};
    }
  };
  return std::visit(Applier{c, user_rules, write_rule, add_mcp}, c.payload);
}

}  // namespace

ClientConfigRoots user_config_dirs() {
  ClientConfigRoots roots;
  const char* home = std::getenv("HOME");
  // Without HOME the current folder stands in, so the roots are never built from a null pointer.
  roots.home = home != nullptr ? home : ".";
  roots.app_data = runtime::config_home().string();
  return roots;
}

fs::path user_rules_dir() {
  return runtime::app_data_dir() / "rules";
}

fs::path user_mcp_config_path() {
  const char* home = std::getenv("HOME");
  const fs::path relative = fs::path(".config") / "zelk" / "mcp.json";
  return home != nullptr ? fs::path(home) / relative : relative;
}

fs::path migration_seen_path() {
  return runtime::app_data_dir() / "migration-seen.json";
}

// Any problem, be it a missing file, one over the limit, invalid JSON or a root that is no array,
// gives an empty set, as if nothing had been seen yet.
std::set<std::string> load_migration_seen_ids() {
  std::set<std::string> ids;
  auto head = platform::read_regular_file_head(migration_seen_path(), kMaxStateFileBytes);
  if (!head || !head->complete) return ids;
  auto parsed = zelk::json::parse_text(head->bytes);
  if (!parsed || !parsed->is_array()) return ids;
  for (const auto& item : *parsed) {
    // One item that is no string discards the ids already gathered too: the list is taken whole or
    // not at all.
    if (!item.is_string()) return {};
    ids.insert(item.get<std::string>());
  }
  return ids;
}

// The new ids are merged with the stored ones, and the set drops duplicates, so marking the same
// candidates twice changes nothing. Write errors are ignored; the ids are then simply not
// remembered.
void mark_migration_candidates_seen(const std::vector<Candidate>& candidates) {
  auto ids = load_migration_seen_ids();
  for (const auto& c : candidates) ids.insert(c.id);
  const fs::path path = migration_seen_path();
  (void)runtime::create_private_dirs(path.parent_path());
  // The set iterates in byte order.
  (void)runtime::write_file_atomic(path, zelk::json::dump_pretty(json(ids)), mode_to_keep(path));
}

// The name depends only on the client and the source's file name, so importing the same rule again
// lands on the same file and replaces it.
std::string imported_rule_file_name(const std::string& source_path, Client client) {
  const std::string name = migration_file_name(source_path);
  const auto dot = name.rfind('.');
  // Only the last extension is removed: "style.rules.md" gives "style.rules". A name whose single
  // dot comes first, such as ".rules", leaves an empty stem.
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string slug;
  conversation::slugify_dash(stem, slug);
  const auto first = slug.find_first_not_of('-');
  // Cuts the dashes at both ends: for "--style-" first is 2 and the last other character is at 6,
  // so 5 characters are kept, "style". A slug of dashes alone becomes empty and is replaced by
  // "rule" below.
  slug =
      first == std::string::npos ? "" : slug.substr(first, slug.find_last_not_of('-') - first + 1);
  slug = text::ascii_lower(slug);
  if (slug.empty()) slug = "rule";
  return "imported-" + std::string(client_name(client)) + "-" + slug + ".md";
}

// Writes a front matter block between two "---" lines, then a note on the origin, then the rule's
// text.
std::string render_imported_rule(const std::string& source_path, Client client,
                                 const std::string& body, bool always_apply,
                                 const std::vector<std::string>& globs) {
  std::string out = "---\n";
  out += "description: Imported from " + std::string(client_label(client)) + " (" +
         migration_file_name(source_path) + ")\n";
  // The globs line is left out when there are none; otherwise they share one line, as in "globs:
  // *.ts, *.tsx".
  if (!globs.empty()) {
    out += "globs: ";
    for (std::size_t i = 0; i < globs.size(); ++i) out += (i > 0 ? ", " : "") + globs[i];
    out += "\n";
  }
  out += std::string("alwaysApply: ") + (always_apply ? "true" : "false") + "\n";
  out += "---\n";
  out += "<!-- imported by zelk from " + source_path +
         " · edit freely; re-import overwrites this file only -->\n";
  out += "\n";
  // Trimming the body and adding one line break gives the same ending however the source file
  // ended.
  out += std::string(text::trim_whitespace(body)) + "\n";
  return out;
}

std::expected<void, std::string> write_rule_file(const fs::path& destination,
                                                 const std::string& text) {
  // The folder has to exist before the write, since a first import may be what creates it.
  if (auto made = make_parent(destination); !made) return made;
  return runtime::write_file_atomic(destination, text);
}

// Adds one server to the file while keeping everything else in it. All checks come before the
// write, so a refusal leaves the file as it was; a missing file starts as an empty object.
std::expected<void, std::string> add_migrated_mcp_server(const fs::path& file,
                                                         const std::string& name,
                                                         const McpTransport& transport,
                                                         const std::vector<std::string>& env_keys) {
  json doc = json::object();
  std::error_code ec;
  if (fs::exists(file, ec)) {
    auto head = platform::read_regular_file_head(file, kMaxStateFileBytes);
    if (!head) return std::unexpected(head.error().message);
    // Going on with a partial read would lose the rest of the file when it is written back.
    if (!head->complete) return std::unexpected(std::string("mcp.json is too large"));
    // Servers the user configured by hand must survive: a file we cannot read as JSON stays.
    auto parsed = zelk::json::parse_text(head->bytes);
    if (!parsed)
      return std::unexpected("mcp.json is not valid JSON: " + parsed.error().to_string());
    doc = std::move(*parsed);
  }
  // This must come before the lookup below, because nlohmann throws when a string key is used on
  // an array or a plain value.
  if (!doc.is_object()) return std::unexpected(std::string("mcp.json is not an object"));
  // operator[] inserts null for an absent key, so a missing "mcpServers" and an explicit null both
  // become an empty object on the next line.
  json& servers = doc["mcpServers"];
  if (servers.is_null()) servers = json::object();
  if (!servers.is_object()) return std::unexpected(std::string("mcpServers is not an object"));
  // An entry of the same name is never overwritten, even when its transport differs.
  if (servers.contains(name)) return std::unexpected(std::string("already exists"));
  servers[name] = entry_for(transport, env_keys);
  if (auto made = make_parent(file); !made) return made;
  // The mode is read from the file before it is replaced, so a file set to 0640 keeps that, and a
  // new one gets 0600.
  return runtime::write_file_atomic(file, zelk::json::dump_pretty(doc), mode_to_keep(file));
}

// Gives one row per candidate in the order received; a candidate that fails does not stop those
// after it.
MigrationApplySummary apply_client_migration_candidates(const std::vector<Candidate>& candidates,
                                                        const fs::path& user_rules,
                                                        const RuleWriter& write_rule,
                                                        const McpAdder& add_mcp) {
  MigrationApplySummary summary;
  for (const auto& c : candidates) {
    summary.rows.push_back({c.id, apply_one(c, user_rules, write_rule, add_mcp)});
  }
  recount_migration_summary(summary);
  return summary;
}

// Counts afresh from the rows, so it can be called again after a caller has changed an outcome,
// without counting anything twice.
void recount_migration_summary(MigrationApplySummary& summary) {
  summary.succeeded = 0;
  summary.failed = 0;
  for (const auto& row : summary.rows) {
    if (counts_as_success(row.outcome)) ++summary.succeeded;
    if (std::holds_alternative<outcome::Failed>(row.outcome)) ++summary.failed;
  }
}

// Rows keep the summary's order and carry the candidate's id, which lets a reader match each
// outcome to its candidate. The totals are not included.
json migration_outcome_rows(const MigrationApplySummary& summary) {
  json rows = json::array();
  for (const auto& row : summary.rows) {
    rows.push_back({{"id", row.id}, {"outcome", write_migration_apply_outcome(row.outcome)}});
  }
  return rows;
}

}  // namespace zelk::alignment
