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

// A last fire dated after now (a clock set back, a hand-edited file) counts as a fire now and
// is stored as now, so the next fire follows the schedule from here rather than from a time
// that has not come.
DueCheck find_due_automations(const std::vector<RegisteredWorkspace>& workspaces,
                              const DefinitionsByRoot& definitions, const LastFired& last_fired,
                              Instant now);
ProposedAction build_automation_card(const DueAutomation& due, Instant now);
std::optional<std::string> automation_slug_from_source_key(std::string_view source_key);
std::string describe_automation(const AutomationDefinition& definition,
                                std::optional<std::string_view> due_text);

inline constexpr std::int64_t kHeartbeatFreshSeconds = 180;
// How far ahead of now a heartbeat may be dated and still count. Every process here reads
// one clock, so a tick lies ahead only after that clock was set back (by seconds, when it
// is corrected) or in a file no tick wrote.
inline constexpr std::int64_t kHeartbeatAheadSeconds = 10;
// Fresh: dated less than 180 seconds before now, or at most 10 seconds after it by a process
// still running. A heartbeat further ahead never stays fresh, so the host ticks in its place.
bool is_heartbeat_fresh(const Heartbeat& heartbeat, Instant now);

}  // namespace zelk::automations
