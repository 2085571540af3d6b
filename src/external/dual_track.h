#pragma once
// Dual-track comparisons of the host's own agent against the maker's command-line agent:
// the records, the shared state with its history and progress, and the report.
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "runtime/cancellation.h"

namespace zelk::core {
class CoreService;
}

namespace zelk::external {

enum class DualTrackArmKind { ZelkHost, MorvekCli };

struct DualTrackArm {
  DualTrackArmKind arm = DualTrackArmKind::ZelkHost;
  bool success = false;
  std::string status;
  std::uint64_t duration_ms = 0;
  std::string output;
  std::optional<std::string> error;
  std::string model;
  bool timed_out = false;
};

nlohmann::json arm_to_json(const DualTrackArm& arm);

struct DualTrackRun {
  std::string id;
  std::string prompt;
  std::string model;
  std::string workspace;
  std::vector<DualTrackArm> arms;
  std::optional<std::string> winner;
  std::uint32_t score_zelk = 0;
  std::uint32_t score_cli = 0;
  std::string markdown;
  std::string created_at;
  std::vector<std::string> notes;
  std::vector<std::string> diagnosis;
};

nlohmann::json run_to_json(const DualTrackRun& run);

enum class DualTrackPhase { Idle, Preparing, RunningZelk, RunningCli, BuildingReport, Finished };

std::string_view phase_name(DualTrackPhase phase);

struct DualTrackProgress {
  DualTrackPhase phase = DualTrackPhase::Idle;
  std::optional<nlohmann::json> report;
  std::vector<std::string> live_notes;
  std::optional<std::string> run_id;
};

// One for the process. The two locks are never held together; the history lock is held
// over the store's read or write.
struct DualTrackState {
  std::mutex history_mutex;
  std::vector<nlohmann::json> history;  // newest first, at most 24

  std::mutex progress_mutex;
  DualTrackProgress progress;
  // The running CLI arm's stop, under progress_mutex: a cancel kills its process group.
  std::optional<runtime::CancellationToken> arm_cancel;
  // The request number of the latest cancel, under progress_mutex: a run asked for by an
  // earlier request, which may begin after the cancel ran, starts cancelled.
  std::uint64_t last_cancel_arrival = 0;

  // Fires when the host stops; a running arm ends with it.
  runtime::CancellationToken host_stop;
};

std::uint32_t score_dual_track_arm(const DualTrackArm& arm);
std::vector<std::string> diagnose_dual_track_run(const std::vector<DualTrackArm>& arms);
DualTrackRun render_dual_track_report(const std::string& prompt, const std::string& model,
                                      const std::string& workspace, std::vector<DualTrackArm> arms,
                                      std::vector<std::string> notes);

// The history, loaded from the app state on demand and written back whole.
void append_dual_track_report(core::CoreService& core, DualTrackState& state,
                              const nlohmann::json& run);
std::vector<nlohmann::json> load_dual_track_history(core::CoreService& core);
void save_dual_track_history(core::CoreService& core, const std::vector<nlohmann::json>& history);

}  // namespace zelk::external
