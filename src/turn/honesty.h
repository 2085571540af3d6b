#pragma once
// The end-of-turn judgement: how far the answer is backed by evidence, what becomes of the
// draft, and the ledger line that records it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "conversation/turn_evidence.h"

namespace zelk::turn {

conversation::HonestyReport assess_completion_honesty(std::string_view message, bool hints,
                                                      bool interrupted, bool failed,
                                                      bool verified_claim,
                                                      const conversation::EvidenceFlags& evidence);

conversation::EfficiencyLedgerEntry new_efficiency_entry(
    const conversation::HonestyReport& report, std::optional<std::string> conversation_id,
    std::optional<std::string> model, std::optional<std::string> provider,
    std::uint64_t duration_ms, bool claimed_done, bool scout_digest_present);

}  // namespace zelk::turn
