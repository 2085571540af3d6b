#pragma once
// The records by which a finished agent turn is judged and reported, and their JSON values
// (objects with sorted keys). Writing never fails.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::conversation {

struct ToolEvent {
  std::string name;
  bool success = false;
  std::string detail;  // argument JSON text, one blank, output text

  bool operator==(const ToolEvent&) const = default;
};

struct EvidenceFlags {
  std::uint32_t file_mutations = 0;
  std::uint32_t terminal_runs = 0;
  std::uint32_t test_like_terminal = 0;
  std::uint32_t browser_snapshots = 0;
  std::uint32_t browser_navigates = 0;
  std::uint32_t git_inspect = 0;
  std::uint32_t failed_tools = 0;
  std::uint32_t tool_count = 0;

  bool operator==(const EvidenceFlags&) const = default;
};

enum class StopReason {
  Completed,
  Failed,
  Cancelled,
  TimedOut,
  Blocked,
  Budget,
  Interrupted,
  Manual,
  Unknown
};
enum class Honesty { Ok, Interrupted, Unverified, Blocked, FailedVerify, ReviewRequired };
enum class Disposition { Keep, Drop, Recompute };

struct TurnOutcome {
  StopReason stop_reason = StopReason::Unknown;
  std::string title;
  std::string summary;
  std::optional<std::string> request_id;
  std::optional<std::string> conversation_id;
  std::uint32_t tool_count = 0;
  std::optional<std::string> error;
};

// The one-line verdict notes; the dash is U+2014.
inline constexpr std::string_view kHonestyNoteKeep = "Evidence sufficient \u2014 keep";
inline constexpr std::string_view kHonestyNoteDrop = "Interrupted \u2014 drop draft";
inline constexpr std::string_view kHonestyNoteRecompute =
    "Unverified or blocked \u2014 recompute with verify evidence";

struct HonestyReport {
  Honesty honesty = Honesty::Ok;
  Disposition disposition = Disposition::Keep;
  EvidenceFlags evidence;
  bool scout_first_hint = false;
  bool browser_verify_hint = false;
  std::string note;
};

inline constexpr std::string_view kEfficiencySchema = "zelk_efficiency_v1";

struct EfficiencyLedgerEntry {
  std::string schema{kEfficiencySchema};
  std::string created_at;
  std::optional<std::string> conversation_id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> model;
  std::optional<std::string> provider;
  std::uint64_t duration_ms = 0;
  std::uint32_t tool_count = 0;
  std::uint32_t mutating_tool_count = 0;
  std::uint32_t failed_tool_count = 0;
  std::uint32_t browser_tool_count = 0;
  std::uint32_t test_like_count = 0;
  bool claimed_done = false;
  bool missing_verify = false;
  std::optional<std::string> honesty;
  std::optional<std::string> disposition;
  bool scout_digest_present = false;
  std::optional<std::string> notes;
};

struct DiffHunk {
  std::uint32_t id = 0;
  std::string hunk_header;
  std::string body;
};

struct DiffApplyResult {
  bool ok = false;
  std::string message;
  std::vector<std::string> affected_paths;
};

// JSON string values of the enumerations ("completed", "failed_verify", "recompute").
nlohmann::json stop_reason_name(StopReason reason);
nlohmann::json honesty_name(Honesty honesty);
nlohmann::json disposition_name(Disposition disposition);

nlohmann::json evidence_flags_to_json(const EvidenceFlags& flags);
// "request_id" and "conversation_id" are left out when absent; "error" is then null.
nlohmann::json turn_outcome_to_json(const TurnOutcome& outcome);
nlohmann::json honesty_report_to_json(const HonestyReport& report);
// In field order: this is also the ledger file's line.
nlohmann::ordered_json efficiency_entry_to_json(const EfficiencyLedgerEntry& entry);
nlohmann::json diff_hunk_to_json(const DiffHunk& hunk);
nlohmann::json diff_apply_result_to_json(const DiffApplyResult& result);

}  // namespace zelk::conversation
