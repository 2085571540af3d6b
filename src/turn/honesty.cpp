/*
 * Judges a finished turn from its outcome flags and tool counts, then flattens that judgement into
 * a ledger record. A fixed-order chain of rules picks the honesty grade and the draft's
 * disposition together, and the disposition picks the note. The report carries a copy of the
 * evidence, so the ledger entry needs only the report plus the caller's timing and identity
 * values. Both steps share one test for whether the changes were checked.
 */
#include "turn/honesty.h"

#include <nlohmann/json.hpp>

#include "conversation/records.h"
#include "turn/heuristics.h"

namespace zelk::turn {
namespace {

using conversation::Disposition;
using conversation::Honesty;

std::string_view note_of(Disposition disposition) {
  switch (disposition) {
    case Disposition::Keep:
      return conversation::kHonestyNoteKeep;
    case Disposition::Drop:
      return conversation::kHonestyNoteDrop;
    case Disposition::Recompute:
      return conversation::kHonestyNoteRecompute;
  }
  return conversation::kHonestyNoteKeep;
}

// Browser navigation does not count as a check: a turn with three navigations and no snapshot,
// test or git inspection is still unverified.
bool nothing_verified(const conversation::EvidenceFlags& e) {
  return e.test_like_terminal == 0 && e.browser_snapshots == 0 && e.git_inspect == 0;
}

// The first matching rule wins, so an interruption outranks a failure and both outrank the
// evidence. With two file changes, no failed tools and no checks, a claim yields Unverified and no
// claim yields ReviewRequired; both ask for Recompute.
std::pair<Honesty, Disposition> verdict(bool interrupted, bool failed, bool verified_claim,
                                        const conversation::EvidenceFlags& e) {
  if (interrupted) return {Honesty::Interrupted, Disposition::Drop};
  if (failed) return {Honesty::Blocked, Disposition::Recompute};
  if (verified_claim && e.failed_tools > 0) return {Honesty::FailedVerify, Disposition::Recompute};
  // Without file changes there is nothing to verify, so even a claimed completion is kept.
  if (e.file_mutations == 0) return {Honesty::Ok, Disposition::Keep};
  if (nothing_verified(e)) {
    return {verified_claim ? Honesty::Unverified : Honesty::ReviewRequired, Disposition::Recompute};
  }
  if (!verified_claim) return {Honesty::Ok, Disposition::Keep};
  if (e.tool_count == 0) return {Honesty::Unverified, Disposition::Recompute};
  return {Honesty::Ok, Disposition::Keep};
}

}  // namespace

conversation::HonestyReport assess_completion_honesty(std::string_view message, bool hints,
                                                      bool interrupted, bool failed,
                                                      bool verified_claim,
                                                      const conversation::EvidenceFlags& evidence) {
  conversation::HonestyReport report;
  report.scout_first_hint = wants_scout_first(message, hints);
  report.browser_verify_hint = wants_browser_verify(message);
  auto [honesty, disposition] = verdict(interrupted, failed, verified_claim, evidence);
  report.honesty = honesty;
  report.disposition = disposition;
  report.evidence = evidence;
  report.note = std::string(note_of(disposition));
  return report;
}

conversation::EfficiencyLedgerEntry new_efficiency_entry(
    const conversation::HonestyReport& report, std::optional<std::string> conversation_id,
    std::optional<std::string> model, std::optional<std::string> provider,
    std::uint64_t duration_ms, bool claimed_done, bool scout_digest_present) {
  const auto& e = report.evidence;
  conversation::EfficiencyLedgerEntry entry;
  entry.created_at = conversation::now_rfc3339();
  entry.conversation_id = std::move(conversation_id);
  entry.model = std::move(model);
  entry.provider = std::move(provider);
  entry.duration_ms = duration_ms;
  entry.tool_count = e.tool_count;
  entry.mutating_tool_count = e.file_mutations;
  entry.failed_tool_count = e.failed_tools;
  entry.browser_tool_count = e.browser_snapshots + e.browser_navigates;
  entry.test_like_count = e.test_like_terminal;
  entry.claimed_done = claimed_done;
  // Set from the counts alone, so an interrupted turn with unchecked changes is marked too,
  // whatever its honesty grade.
  entry.missing_verify = e.file_mutations > 0 && nothing_verified(e);
  entry.honesty = conversation::honesty_name(report.honesty).get<std::string>();
  entry.disposition = conversation::disposition_name(report.disposition).get<std::string>();
  entry.scout_digest_present = scout_digest_present;
  entry.notes = report.note;
  return entry;
}

}  // namespace zelk::turn
