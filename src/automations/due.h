#pragma once
// Which automations of the registered workspaces have come due, the cards they become, and
// the pieces a card needs when it comes back: its slug, the text an approved automation
// runs with, and whether the daemon's heartbeat is fresh.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automations/cards.h"
#include "automations/daemon_files.h"
#include "automations/definitions.h"

namespace zelk::automations {

struct DueAutomation {
  AutomationDefinition definition;
  std::string root;
  std::string workspace_id;
  Instant due_at;
};

struct DueCheck {
  std::vector<DueAutomation> due;
  LastFired last_fired;
  std::uint64_t runnable_automations = 0;
};

using DefinitionsByRoot = std::map<std::string, std::vector<AutomationDefinition>>;

DueCheck find_due_automations(const std::vector<RegisteredWorkspace>& workspaces,
                              const DefinitionsByRoot& definitions, const LastFired& last_fired,
                              Instant now);
ProposedAction build_automation_card(const DueAutomation& due, Instant now);
std::optional<std::string> automation_slug_from_source_key(std::string_view source_key);
std::string describe_automation(const AutomationDefinition& definition,
                                std::optional<std::string_view> due_text);

inline constexpr std::int64_t kHeartbeatFreshSeconds = 180;
bool is_heartbeat_fresh(const Heartbeat& heartbeat, Instant now);

}  // namespace zelk::automations
