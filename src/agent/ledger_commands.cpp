// The efficiency ledger read back: its summary, its newest entries, or both with its path.
// Every read holds the ledger lock, the one a finishing turn takes to append, so a read never
// sees half a line.
#include <algorithm>
#include <nlohmann/json.hpp>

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

// The newest `limit` entries in file order, oldest first, as the ledger gives them.
protocol::Result<nlohmann::json> newest_entries(const agent_state::EfficiencyLedger& ledger,
                                                std::size_t limit) {
  auto entries = turn::read_recent_ledger_entries(ledger, limit);
  if (!entries) return std::unexpected(protocol::Error(entries.error()));
  nlohmann::json out = nlohmann::json::array();
  for (const auto& entry : *entries) {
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
  return newest_entries(*ledger, limit);
}

protocol::Answer efficiency_ledger_tail(const nlohmann::json& args, AgentContext& ctx) {
  const std::size_t limit = tail_limit(args, kLedgerTail);
  auto ledger = ctx.state->efficiency_ledger.lock();
  auto entries = newest_entries(*ledger, limit);
  if (!entries) return std::unexpected(entries.error());
  auto summary = turn::summarize_efficiency_ledger(*ledger);
  if (!summary) return std::unexpected(protocol::Error(summary.error()));
  return nlohmann::json{
      {"entries", std::move(*entries)}, {"path", ledger->path.string()}, {"stats", *summary}};
}

}  // namespace zelk::agent
