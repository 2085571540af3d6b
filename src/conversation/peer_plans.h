#pragma once
// Plans imported from command-line agent peers, kept newest first, and the policy that
// says when the session plan is pushed back to them.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "conversation/session_memory.h"

namespace zelk::conversation {

inline constexpr std::size_t kMaxPeerPlanSlots = 12;

// Puts the slot first, replacing any slot of the same id, and keeps the newest 12.
void upsert_peer_plan_slot(SessionMemory& memory, PeerPlanSlot slot);

// Makes the slot active; a non-blank summary becomes the plan text as an update would.
// Error: "unknown peer plan id: <id>", with nothing changed.
std::expected<PeerPlanSlot, std::string> activate_peer_plan(SessionMemory& memory,
                                                            std::string_view slot_id);

// "off"/"none"/"never", "milestone(s)", "all"/"always"/"verbose", in any ASCII case with
// white space around; none for anything else.
std::optional<PlanSyncPolicy> parse_plan_sync_policy(std::string_view text);

// The stored policy while synchronisation is switched on, else off.
PlanSyncPolicy effective_plan_sync_policy(const SessionMemory& memory);

}  // namespace zelk::conversation
