#pragma once
// A new run from a pack: fresh ids, the placeholders filled, phases, budget and concurrency
// settled. The caller stores it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestration/packs.h"
#include "orchestration/run_record.h"

namespace zelk::orchestration {

OrchRun create_orchestration_run(const OrchTemplate& pack, const std::string& workspace,
                                 const std::string& target,
                                 std::optional<std::string> conversation_id,
                                 std::optional<std::uint32_t> budget,
                                 std::vector<std::string> chain_remaining);

std::vector<OrchJobSpec> instantiate_job_drafts(const std::vector<OrchJobDraft>& drafts,
                                                const std::string& workspace,
                                                const std::string& target);

// A text of more than `max` characters becomes its first max - 1 characters and "…".
std::string truncate_chars_with_ellipsis(std::string_view text, std::size_t max);

}  // namespace zelk::orchestration
