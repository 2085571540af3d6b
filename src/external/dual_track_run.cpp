// dual_track_run: the caller's host arm, the command-line arm, the report and the history.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/service.h"
#include "core/workspace_ops.h"
#include "external/dual_track_cli.h"
#include "external/dual_track_commands.h"
#include "json/args.h"
#include "runtime/request_arrival.h"
#include "text/utf8.h"

namespace zelk::external {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using protocol::Error;

// Carries one dual-track run from the caller's arguments to the JSON answer. run_dual_track claims
// the shared progress, builds the host arm from output the caller already holds, waits for the CLI
// arm, then renders, publishes and stores the report. An active phase turns a second run away, so
// the check and the move to Preparing must stay under one lock. A cancel reaches the run through
// the token in state.arm_cancel, and a cancelled run still goes on to its report.
bool is_active_phase(DualTrackPhase phase) {
  return phase == DualTrackPhase::Preparing || phase == DualTrackPhase::RunningZelk ||
         phase == DualTrackPhase::RunningCli;
}

std::string resolve_workspace(core::CoreService& core, const json& args) {
  if (auto given =
          zelk::json::arg_string_any(args, {"workspace", "workspace_root", "workspaceRoot"})) {
    return *given;
  }
  if (auto listed = core::list_workspaces(core)) {
    for (const auto& w : *listed) {
      // Only the first active workspace is considered. If it has no project path the search ends,
      // and the process's current folder is used, or "." when that cannot be read.
      if (!w.active) continue;
      if (w.project_path) return *w.project_path;
      break;
    }
  }
  std::error_code ec;
  const auto here = fs::current_path(ec);
  return ec ? std::string(".") : text::decode_utf8_lossy(here.native());
}

// Compares resolved paths, so two spellings of one existing folder, such as proj and proj/../proj,
// add no pin note. A path that cannot be resolved is compared as written.
bool same_folder(const std::string& a, const std::string& b) {
  std::error_code ec;
  const auto canon_a = fs::weakly_canonical(a, ec);
  const auto left = ec ? fs::path(a) : canon_a;
  const auto canon_b = fs::weakly_canonical(b, ec);
  const auto right = ec ? fs::path(b) : canon_b;
  return left == right;
}

DualTrackArm host_arm(const json& args, const std::string& model) {
  DualTrackArm arm;
  arm.arm = DualTrackArmKind::ZelkHost;
  arm.model = model;
  const auto output = zelk::json::arg_string_any(args, {"zelk_output", "zelkOutput"});
  if (!output) {
    arm.status = "deferred";
    arm.error = "Pass zelk_output from UI after Agent Chat turn, or use /benchmark with live arms";
    return arm;
  }
  const auto* duration = zelk::json::member(args, "zelk_duration_ms");
  if (!duration) duration = zelk::json::member(args, "zelkDurationMs");
  arm.duration_ms = zelk::json::value_as_u64(duration).value_or(0);
  const auto* success = zelk::json::member(args, "zelk_success");
  // An absent or non-boolean zelk_success counts as true. Success still needs visible text: an
  // output of only spaces ends as completed but not successful.
  const bool succeeded = success && success->is_boolean() ? success->get<bool>() : true;
  arm.output = *output;
  if (succeeded) {
    arm.status = "completed";
    arm.success = !text::trim_whitespace(*output).empty();
  } else {
    arm.status = "failed";
    arm.error = "zelk arm failed";
  }
  return arm;
}

void move_phase(DualTrackState& state, DualTrackPhase phase, const char* note = nullptr) {
  std::lock_guard lock(state.progress_mutex);
  state.progress.phase = phase;
  if (note) state.progress.live_notes.push_back(note);
}

}  // namespace

protocol::Answer run_dual_track(core::CoreService& core, DualTrackState& state, const json& args) {
  const auto prompt = zelk::json::arg_string_any(args, {"prompt", "message"});
  if (!prompt) return std::unexpected(Error::invalid_argument("prompt required"));
  const auto model =
      zelk::json::arg_string_any(args, {"model"}).value_or(std::string(kDefaultDualTrackModel));

  // This run's own stop, which dual_track_cancel and the host's stop fire.
  runtime::CancellationToken cancel;
  std::vector<std::string> notes;
  {
    std::lock_guard lock(state.progress_mutex);
    if (is_active_phase(state.progress.phase)) {
      return std::unexpected(Error::conflict("dual-track already running"));
    }
    state.progress.phase = DualTrackPhase::Preparing;
    state.progress.report.reset();
    state.progress.live_notes = {"Starting dual-track model=" + model};
    notes = state.progress.live_notes;
    state.arm_cancel = cancel;
    // A cancel may be handled before this run has put its token in place. If this request was read
    // before the last cancel, that cancel was meant for it too, so the token fires at once.
    if (runtime::read_before(runtime::current_request_arrival(), state.last_cancel_arrival)) {
      cancel.cancel();
    }
  }
  const auto stop_with_host = state.host_stop.on_cancel([cancel] { cancel.cancel(); });

  const auto workspace = resolve_workspace(core, args);
  const auto folder = find_agents_md(workspace);
  if (!same_folder(workspace, folder)) {
    notes.push_back("workspace pin " + workspace + " \u2192 " + folder);
  }
  const auto timeout_secs =
      zelk::json::value_as_u64(zelk::json::member(args, "timeout_secs")).value_or(180);

  move_phase(state, DualTrackPhase::RunningZelk,
             "running zelk host arm (caller-provided or deferred)");
  auto zelk_arm = host_arm(args, model);
  move_phase(state, DualTrackPhase::RunningCli, "running morvek CLI arm");
  auto cli_arm = run_dual_track_cli_arm(*prompt, model, folder, timeout_secs, cancel);
  move_phase(state, DualTrackPhase::BuildingReport);
  notes.push_back("cli: " + cli_arm.status + " (" + (cli_arm.success ? "ok" : "fail") + ")");

  auto run = render_dual_track_report(*prompt, model, folder,
                                      {std::move(zelk_arm), std::move(cli_arm)}, notes);
  auto report = run_to_json(run);
  {
    std::lock_guard lock(state.progress_mutex);
    state.progress.phase = DualTrackPhase::Finished;
    state.progress.run_id = run.id;
    state.progress.report = report;
    // Replaces the lines move_phase added along the way: a finished run shows the same notes as
    // its report, without the "running" lines.
    state.progress.live_notes = notes;
    // The token is cleared only while it is still this run's own; clearing one that another run
    // has put there would cut that run off from its cancel.
    if (state.arm_cancel && state.arm_cancel->same_token(cancel)) state.arm_cancel.reset();
  }
  // Stored after progress_mutex is released, so a slow store write does not hold up readers of the
  // progress.
  append_dual_track_report(core, state, report);
  return json{{"ok", true}, {"phase", "finished"}, {"report", std::move(report)}};
}

}  // namespace zelk::external
