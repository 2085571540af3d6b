/*
 * Turns the records of a finished agent turn into JSON values. Enumerations become texts through
 * tables indexed by the enum value, and an honesty report nests the results of the smaller
 * converters. Two JSON types are in use: the plain one sorts its keys, while the efficiency entry
 * uses the ordered one, which keeps them as they were added.
 */
#include "conversation/turn_evidence.h"

#include <array>
#include <nlohmann/json.hpp>

#include "conversation/record_json.h"
#include "json/optional_value.h"

namespace zelk::conversation {
namespace {

using nlohmann::json;

// The order follows `StopReason`: `TimedOut` is 3 and picks "timed_out". The two tables below
// depend on their enumerations in the same way.
constexpr std::array<std::string_view, 9> kStopReasonTexts = {"completed",   "failed",  "cancelled",
                                                              "timed_out",   "blocked", "budget",
                                                              "interrupted", "manual",  "unknown"};
constexpr std::array<std::string_view, 6> kHonestyTexts = {
    "ok", "interrupted", "unverified", "blocked", "failed_verify", "review_required"};
constexpr std::array<std::string_view, 3> kDispositionTexts = {"keep", "drop", "recompute"};

// The table's size and the enum type are deduced, so one function serves the three tables. The
// value must be a declared enumerator, as `at` throws beyond the table.
template <std::size_t N, typename E>
json enum_text(const std::array<std::string_view, N>& texts, E value) {
  return json(std::string(texts.at(static_cast<std::size_t>(value))));
}

}  // namespace

json stop_reason_name(StopReason reason) {
  return enum_text(kStopReasonTexts, reason);
}

json honesty_name(Honesty honesty) {
  return enum_text(kHonestyTexts, honesty);
}

json disposition_name(Disposition disposition) {
  return enum_text(kDispositionTexts, disposition);
}

json evidence_flags_to_json(const EvidenceFlags& f) {
  // A brace list made up only of pairs that begin with a string becomes a JSON object rather than
  // an array.
  return json{{"file_mutations", f.file_mutations},
              {"terminal_runs", f.terminal_runs},
              {"test_like_terminal", f.test_like_terminal},
              {"browser_snapshots", f.browser_snapshots},
              {"browser_navigates", f.browser_navigates},
              {"git_inspect", f.git_inspect},
              {"failed_tools", f.failed_tools},
              {"tool_count", f.tool_count}};
}

json turn_outcome_to_json(const TurnOutcome& o) {
  // Built key by key, because a brace list could not leave out the two optional ids.
  json out = json::object();
  out["stop_reason"] = stop_reason_name(o.stop_reason);
  out["title"] = o.title;
  out["summary"] = o.summary;
  if (o.request_id) out["request_id"] = *o.request_id;
  if (o.conversation_id) out["conversation_id"] = *o.conversation_id;
  out["tool_count"] = o.tool_count;
  out["error"] = zelk::json::from_optional(o.error);
  return out;
}

json honesty_report_to_json(const HonestyReport& r) {
  return json{{"honesty", honesty_name(r.honesty)},
              {"disposition", disposition_name(r.disposition)},
              {"evidence", evidence_flags_to_json(r.evidence)},
              {"scout_first_hint", r.scout_first_hint},
              {"browser_verify_hint", r.browser_verify_hint},
              {"note", r.note}};
}

namespace {
// An absent text becomes null instead of a missing key, so each ledger entry has the same set of
// keys.
nlohmann::ordered_json ordered_text(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json efficiency_entry_to_json(const EfficiencyLedgerEntry& e) {
  // Each new key is appended, so moving an assignment below changes the written line.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["schema"] = e.schema;
  out["created_at"] = e.created_at;
  out["conversation_id"] = ordered_text(e.conversation_id);
  out["workspace_id"] = ordered_text(e.workspace_id);
  out["model"] = ordered_text(e.model);
  out["provider"] = ordered_text(e.provider);
  out["duration_ms"] = e.duration_ms;
  out["tool_count"] = e.tool_count;
  out["mutating_tool_count"] = e.mutating_tool_count;
  out["failed_tool_count"] = e.failed_tool_count;
  out["browser_tool_count"] = e.browser_tool_count;
  out["test_like_count"] = e.test_like_count;
  out["claimed_done"] = e.claimed_done;
  out["missing_verify"] = e.missing_verify;
  // Honesty and disposition are optional texts in this record, not enumerations, so they are
  // copied without the name tables.
  out["honesty"] = ordered_text(e.honesty);
  out["disposition"] = ordered_text(e.disposition);
  out["scout_digest_present"] = e.scout_digest_present;
  out["notes"] = ordered_text(e.notes);
  return out;
}

json diff_hunk_to_json(const DiffHunk& h) {
  return json{{"id", h.id}, {"hunk_header", h.hunk_header}, {"body", h.body}};
}

json diff_apply_result_to_json(const DiffApplyResult& r) {
  // The paths become a JSON array; with no affected paths it is an empty array, not null.
  return json{{"ok", r.ok}, {"message", r.message}, {"affected_paths", r.affected_paths}};
}

}  // namespace zelk::conversation
