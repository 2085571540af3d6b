#pragma once
// The efficiency ledger: one JSON line per finished turn in an append-only file beside the
// credential store's folder, with one older generation kept after rotation. Callers hold the
// agent host state's ledger lock around every call, so rotation and append are one step.
#include <cstddef>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent_state/state.h"
#include "conversation/turn_evidence.h"

namespace zelk::turn {

// A ledger larger than this is rotated before the next append; one of exactly this size is
// still appended to.
inline constexpr std::uintmax_t kLedgerRotateBytes = 2 * 1024 * 1024;
// How many of the newest entries the summary looks at.
inline constexpr std::size_t kLedgerSummarySample = 200;

agent_state::EfficiencyLedger new_efficiency_ledger(const std::filesystem::path& folder);

// The entry's line: compact, keys in the record's order.
std::string efficiency_entry_line(const conversation::EfficiencyLedgerEntry& entry);
std::expected<conversation::EfficiencyLedgerEntry, std::string> parse_efficiency_entry(
    std::string_view line);

// Appends the entry as one whole line with one write to the file opened for appending; the
// file is never rewritten, only rotated to "<name>.1" once it passed the size limit.
std::expected<void, std::string> append_efficiency_ledger(
    const agent_state::EfficiencyLedger& ledger, const conversation::EfficiencyLedgerEntry& entry);

// The newest `limit` readable entries, oldest of them first. A missing file reads as empty.
std::expected<std::vector<conversation::EfficiencyLedgerEntry>, std::string>
read_recent_ledger_entries(const agent_state::EfficiencyLedger& ledger, std::size_t limit);

// {enabled, entries_sampled, low_efficiency, path, recompute} over the newest entries.
std::expected<nlohmann::json, std::string> summarize_efficiency_ledger(
    const agent_state::EfficiencyLedger& ledger);
// The same summary of entries already read, oldest first: it samples the newest
// kLedgerSummarySample of them.
nlohmann::json summarize_efficiency_entries(
    const agent_state::EfficiencyLedger& ledger,
    std::span<const conversation::EfficiencyLedgerEntry> entries);

}  // namespace zelk::turn
