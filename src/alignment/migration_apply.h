#pragma once
// Applying chosen migration candidates: rule files, disabled MCP server entries in the
// user's mcp.json, and the ids the user has already been offered.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "alignment/client_config.h"
#include "alignment/migration_records.h"

namespace zelk::alignment {

// HOME (else "."), and $XDG_CONFIG_HOME as the application-data root where the editors keep
// their user folders.
ClientConfigRoots user_config_dirs();
// The per-user zelk folder's "rules".
std::filesystem::path user_rules_dir();
// HOME/.config/zelk/mcp.json, the user-level file the MCP client reads.
std::filesystem::path user_mcp_config_path();
// The per-user zelk folder's "migration-seen.json".
std::filesystem::path migration_seen_path();

std::set<std::string> load_migration_seen_ids();
void mark_migration_candidates_seen(const std::vector<Candidate>& candidates);

std::string imported_rule_file_name(const std::string& source_path, Client client);
std::string render_imported_rule(const std::string& source_path, Client client,
                                 const std::string& body, bool always_apply,
                                 const std::vector<std::string>& globs);
// Creates the parent folders, then writes through a temporary sibling.
std::expected<void, std::string> write_rule_file(const std::filesystem::path& destination,
                                                 const std::string& text);
// Adds a switched-off entry with empty env values. "already exists" when the name is taken;
// a file that is not JSON, not an object or whose "mcpServers" is not an object is left
// alone with an error.
std::expected<void, std::string> add_migrated_mcp_server(const std::filesystem::path& file,
                                                         const std::string& name,
                                                         const McpTransport& transport,
                                                         const std::vector<std::string>& env_keys);

struct MigrationOutcomeRow {
  std::string id;
  MigrationApplyOutcome outcome;
};

struct MigrationApplySummary {
  std::vector<MigrationOutcomeRow> rows;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
};

using RuleWriter = std::function<std::expected<void, std::string>(const std::filesystem::path&,
                                                                  const std::string&)>;
using McpAdder = std::function<std::expected<void, std::string>(
    const std::string& name, const McpTransport& transport,
    const std::vector<std::string>& env_keys)>;

// One row per candidate in order; projects are only reported here (the command opens them).
MigrationApplySummary apply_client_migration_candidates(const std::vector<Candidate>& candidates,
                                                        const std::filesystem::path& user_rules,
                                                        const RuleWriter& write_rule,
                                                        const McpAdder& add_mcp);

// The counts of a summary's rows, recomputed after a row changed.
void recount_migration_summary(MigrationApplySummary& summary);

nlohmann::json migration_outcome_rows(const MigrationApplySummary& summary);

}  // namespace zelk::alignment
