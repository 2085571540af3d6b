#pragma once
// The whole state the status view shows: top folder, branch, upstream counts, changed
// paths by kind, the last commits and a diffstat. Also the answer of every index command.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "git/service.h"

namespace zelk::git {

// Commit rows of log lines "%h\t%an\t%ar\t%s": at most four parts, the subject keeping
// any further tabs.
nlohmann::json parse_commit_rows(std::string_view log_text);

Result<nlohmann::json> git_status_report(GitService& git, const nlohmann::json& args);
// The same report of a folder already checked.
Result<nlohmann::json> git_status_report_in(GitService& git, const CheckedRoot& folder);

}  // namespace zelk::git
