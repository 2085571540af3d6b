#pragma once
// The scan of the four other coding tools' setup into migration candidates. Reads only.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "alignment/client_config.h"
#include "alignment/client_formats.h"
#include "alignment/migration_records.h"

namespace zelk::alignment {

MigrationReport scan_client_migration_candidates(const ClientConfigRoots& roots,
                                                 const std::vector<std::string>& workspace_roots,
                                                 const std::set<std::string>& seen);

Candidate build_project_candidate(Client client, const std::string& path,
                                  const ClientConfigRoots& roots);
Candidate build_rule_candidate(Client client, const std::string& source_path,
                               const std::optional<std::string>& workspace_root, std::string body,
                               bool always_apply, std::vector<std::string> globs,
                               const std::string& title);
Candidate build_mcp_candidate(Client client, const ClientMcpServer& server);
// The .cursor/rules files and the CLAUDE.md of one workspace folder.
std::vector<Candidate> collect_rule_candidates(const std::string& root,
                                               const ClientConfigRoots& roots);

}  // namespace zelk::alignment
