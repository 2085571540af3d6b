/*
 * Keeps the session's list of peer plans, makes one of them the active plan, and works out when
 * plans are pushed to peers. All state lives in the SessionMemory passed in. Activation finds only
 * slots that upsert_peer_plan_slot has left in the list.
 */
#include "conversation/peer_plans.h"

#include <algorithm>

#include "conversation/plan_state.h"
#include "text/ascii.h"
#include "text/blank.h"
#include "text/utf8.h"

namespace zelk::conversation {

void upsert_peer_plan_slot(SessionMemory& memory, PeerPlanSlot slot) {
  auto& slots = memory.peer_plans;
  std::erase_if(slots, [&](const PeerPlanSlot& s) { return s.id == slot.id; });
  slots.insert(slots.begin(), std::move(slot));
  // The newest slot is at the front, so cutting the tail drops the one upserted longest ago.
  if (slots.size() > kMaxPeerPlanSlots) slots.resize(kMaxPeerPlanSlots);
}

std::expected<PeerPlanSlot, std::string> activate_peer_plan(SessionMemory& memory,
                                                            std::string_view slot_id) {
  const auto found = std::ranges::find(memory.peer_plans, slot_id, &PeerPlanSlot::id);
  if (found == memory.peer_plans.end()) {
    return std::unexpected("unknown peer plan id: " + std::string(slot_id));
  }
  PeerPlanSlot slot = *found;
  // The id is set even when the summary is blank; in that case the plan text stays as it was.
  memory.active_peer_plan_id = slot.id;
  if (!text::is_blank(slot.summary)) {
    // Text only, no step updates: this update cannot be refused.
    (void)update_plan(memory, slot.summary, std::nullopt, std::nullopt);
  }
  return slot;
}

std::optional<PlanSyncPolicy> parse_plan_sync_policy(std::string_view text) {
  const std::string word = text::ascii_lower(text::trim_whitespace(text));
  if (word == "off" || word == "none" || word == "never") return PlanSyncPolicy::off;
  if (word == "milestone" || word == "milestones") return PlanSyncPolicy::milestones;
  if (word == "all" || word == "always" || word == "verbose") return PlanSyncPolicy::always;
  return std::nullopt;
}

PlanSyncPolicy effective_plan_sync_policy(const SessionMemory& memory) {
  // The switch wins over the stored policy but does not overwrite it, so switching on again brings
  // the old choice back.
  return memory.plan_sync_to_cli ? memory.plan_sync_policy : PlanSyncPolicy::off;
}

}  // namespace zelk::conversation
