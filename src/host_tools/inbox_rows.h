#pragma once
// The rows of the automation inbox audit: the daemon's registered workspaces and its spool
// cards, each with sorted keys and its texts unchanged.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "automations/cards.h"
#include "automations/daemon_files.h"

namespace zelk::host_tools {

// {registeredAt, root, workspaceID} per entry, in registry order.
nlohmann::json collect_inbox_audit_rows(
    const std::vector<automations::RegisteredWorkspace>& workspaces);
// {createdAt, kind, sourceKey, title, workspaceRegistered} for the first `limit` cards.
nlohmann::json collect_spool_card_rows(
    const std::vector<automations::ProposedAction>& cards, std::size_t limit,
    const std::vector<automations::RegisteredWorkspace>& workspaces);

}  // namespace zelk::host_tools
