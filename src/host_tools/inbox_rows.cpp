/*
 * Builds JSON arrays for the inbox audit from records the caller already holds, one object per
 * record and in the order given. Empty input gives an empty array, not null.
 */
#include "host_tools/inbox_rows.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace zelk::host_tools {

nlohmann::json collect_inbox_audit_rows(
    const std::vector<automations::RegisteredWorkspace>& workspaces) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& w : workspaces) {
    rows.push_back(
        {{"workspaceID", w.workspace_id}, {"root", w.root}, {"registeredAt", w.registered_at}});
  }
  return rows;
}

nlohmann::json collect_spool_card_rows(
    const std::vector<automations::ProposedAction>& cards, std::size_t limit,
    const std::vector<automations::RegisteredWorkspace>& workspaces) {
  nlohmann::json rows = nlohmann::json::array();
  // Stops at whichever ends first, the cards or the limit; a limit of 0 gives no rows.
  for (std::size_t i = 0; i < cards.size() && i < limit; ++i) {
    const auto& card = cards[i];
    // Matched by workspace id alone, with a scan of the workspaces for each card.
    const bool registered = std::any_of(workspaces.begin(), workspaces.end(), [&](const auto& w) {
      return w.workspace_id == card.workspace_id;
    });
    rows.push_back({{"kind", card.kind},
                    {"title", card.title},
                    {"sourceKey", card.source_key},
                    {"createdAt", card.created_at},
                    {"workspaceRegistered", registered}});
  }
  return rows;
}

}  // namespace zelk::host_tools
