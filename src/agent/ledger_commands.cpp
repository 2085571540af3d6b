// The efficiency ledger read back: its summary, its newest entries, or both with its path.
// Every read holds the ledger lock, the one a finishing turn takes to append, so a read never
// sees half a line.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "agent/handlers.h"
#include "conversation/turn_evidence.h"
#include "json/args.h"
#include "turn/ledger.h"

namespace zelk::agent {
namespace {

struct TailLimit {
  std::uint64_t fallback;
  std::uint64_t cap;
};
constexpr TailLimit kEfficiencyTail{20, 100};
constexpr TailLimit kLedgerTail{24, 200};

// Only a non-negative integer under `limit` counts; 0 reads as 1.
std::size_t tail_limit(const nlohmann::json& args, TailLimit limit) {
  const auto given = json::arg_u64_any(args, {"limit"}).value_or(limit.fallback);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(given, 1, limit.cap));
}

using Entries = std::vector<conversation::EfficiencyLedgerEntry>;

protocol::Result<Entries> read_newest(const agent_state::EfficiencyLedger& ledger,
                                      std::size_t limit) {
  auto entries = turn::read_recent_ledger_entries(ledger, limit);
  if (!entries) return std::unexpected(protocol::Error(entries.error()));
  return std::move(*entries);
}

// The newest `limit` of `entries` in file order, oldest first, as the ledger gives them.
nlohmann::json newest_entries(std::span<const conversation::EfficiencyLedgerEntry> entries,
                              std::size_t limit) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& entry : entries.last(std::min(limit, entries.size()))) {
    out.push_back(nlohmann::json(conversation::efficiency_entry_to_json(entry)));
  }
  return out;
}

}  // namespace

protocol::Answer efficiency_stats(const nlohmann::json&, AgentContext& ctx) {
  auto ledger = ctx.state->efficiency_ledger.lock();
  auto summary = turn::summarize_efficiency_ledger(*ledger);
  if (!summary) return std::unexpected(protocol::Error(summary.error()));
  return std::move(*summary);
}

protocol::Answer efficiency_tail(const nlohmann::json& args, AgentContext& ctx) {
  const std::size_t limit = tail_limit(args, kEfficiencyTail);
  auto ledger = ctx.state->efficiency_ledger.lock();
  auto entries = read_newest(*ledger, limit);
  if (!entries) return std::unexpected(entries.error());
  return newest_entries(*entries, limit);
}

protocol::Answer efficiency_ledger_tail(const nlohmann::json& args, AgentContext& ctx) {
  const std::size_t limit = tail_limit(args, kLedgerTail);
  auto ledger = ctx.state->efficiency_ledger.lock();
  // One read from the end serves both: the answer's entries are the newest of the summary's
  // sample, and the lock keeps the file as it was read.
  auto entries = read_newest(*ledger, std::max(limit, turn::kLedgerSummarySample));
  if (!entries) return std::unexpected(entries.error());
  return nlohmann::json{{"entries", newest_entries(*entries, limit)},
                        {"path", ledger->path.string()},
                        {"stats", turn::summarize_efficiency_entries(*ledger, *entries)}};
}

}  // namespace zelk::agent
