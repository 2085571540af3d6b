// The nine dual-track commands.
#include "external/dual_track_commands.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "external/dual_track_cli.h"
#include "external/text_cuts.h"
#include "json/args.h"
#include "protocol/module_chain.h"
#include "runtime/request_arrival.h"
#include "text/utf8.h"

namespace zelk::external {
namespace {

using nlohmann::json;

// Lets the callers read stored reports without checking their shape: an entry that is not an
// object, or lacks the key, yields null.
json member_or_null(const json& entry, std::string_view key) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find(key);
  return it == entry.end() ? json(nullptr) : *it;
}

// Shortens a full report for the list: the prompt is cut to 120 characters and the diagnosis
// becomes a count, 0 when it is not an array.
json summarize_dual_track_report(const json& entry) {
  const auto prompt = member_or_null(entry, "prompt");
  const auto diagnosis = member_or_null(entry, "diagnosis");
  return {{"id", member_or_null(entry, "id")},
          {"prompt",
           prompt.is_string() ? json(first_chars(prompt.get<std::string>(), 120)) : json(nullptr)},
          {"winner", member_or_null(entry, "winner")},
          {"score_zelk", member_or_null(entry, "score_zelk")},
          {"score_cli", member_or_null(entry, "score_cli")},
          {"model", member_or_null(entry, "model")},
          {"diagnosis_count", diagnosis.is_array() ? diagnosis.size() : 0}};
}

json history_list(core::CoreService& core, DualTrackState& state, const json& args) {
  auto limit = zelk::json::value_as_u64(zelk::json::member(args, "limit")).value_or(12);
  // A missing limit gives 12, 0 is raised to 1 and 100 is lowered to 24.
  limit = std::clamp<std::uint64_t>(limit, 1, 24);
  std::lock_guard lock(state.history_mutex);
  // An empty list stands for "not loaded yet", so the store is read again on each call until there
  // is something in it. The lock covers the load, so two requests cannot both fill the list.
  if (state.history.empty()) state.history = load_dual_track_history(core);
  auto items = json::array();
  for (std::size_t i = 0; i < state.history.size() && i < limit; ++i) {
    items.push_back(summarize_dual_track_report(state.history[i]));
  }
  // The count is that of the whole history, not of the items returned: 20 reports with a limit of
  // 5 give count 20 and five items.
  return {{"count", state.history.size()},
          {"items", std::move(items)},
          {"note", "Persisted dual-track reports (local app_state). Not a cloud suite archive."}};
}

// A missing id is an error answer, but an id that matches nothing is a normal answer with ok
// false. The full report is returned, unlike the summaries of the list.
protocol::Answer history_get(core::CoreService& core, DualTrackState& state, const json& args) {
  const auto id = zelk::json::arg_string_any(args, {"id", "run_id", "runId"});
  if (!id) return std::unexpected(protocol::Error::invalid_argument("id required"));
  std::lock_guard lock(state.history_mutex);
  if (state.history.empty()) state.history = load_dual_track_history(core);
  for (const auto& entry : state.history) {
    const auto entry_id = member_or_null(entry, "id");
    if (entry_id.is_string() && entry_id.get<std::string>() == *id) {
      return json{{"ok", true}, {"report", entry}};
    }
  }
  return json{{"ok", false}, {"error", "report `" + *id + "` not found"}};
}

json history_clear(core::CoreService& core, DualTrackState& state) {
  std::lock_guard lock(state.history_mutex);
  state.history.clear();
  // The store has to be emptied along with the memory, because the readers reload from it whenever
  // the list in memory is empty; otherwise the old reports would come back.
  save_dual_track_history(core, state.history);
  return {{"count", 0}, {"ok", true}};
}

// A fixed description of prompts that starts no run; the caller sends each one through
// dual_track_run.
json suite() {
  return {{"suite", "standard-v1"},
          {"rounds", 3},
          {"prompts",
           {{{"id", "smoke"}, {"body", "Reply with exactly: DUAL_TRACK_SMOKE_OK"}},
            {{"id", "tools"},
             {"body",
              "List the top-level files in this workspace (use tools if available). Summarize "
              "in 5 bullets."}},
            {{"id", "plan"},
             {"body", "Draft a 3-step plan to improve README clarity. Do not write files yet."}}}},
          {"note", "Run each prompt via dual_track_run with zelk_output from Agent Chat"}};
}

json status(DualTrackState& state) {
  // The answer is built from copies while the lock is held, so phase, notes and run id belong to
  // the same moment.
  std::lock_guard lock(state.progress_mutex);
  const auto& p = state.progress;
  return {{"phase", phase_name(p.phase)},
          {"report", p.report ? *p.report : json(nullptr)},
          {"live_notes", p.live_notes},
          {"run_id", p.run_id ? json(*p.run_id) : json(nullptr)}};
}

// Stops the running arm too: it was started to change the workspace unattended, so a
// cancel that let it go on would not stop anything.
json cancel(DualTrackState& state) {
  std::optional<runtime::CancellationToken> running;
  {
    std::lock_guard lock(state.progress_mutex);
    state.progress.phase = DualTrackPhase::Idle;
    state.progress.live_notes.push_back("cancelled");
    running = std::move(state.arm_cancel);
    // Moving from an optional leaves it engaged with a moved-from token, so the reset is what
    // marks that no arm is left to cancel.
    state.arm_cancel.reset();
    // Cancels may be handled out of order, and the maximum keeps the mark from going back: after
    // request 9, a late request 7 leaves it at 9.
    state.last_cancel_arrival =
        std::max(state.last_cancel_arrival, runtime::current_request_arrival());
  }
  // Fired after the lock is released, so the work of stopping the arm cannot block a status
  // request or try to take the same lock again. With no arm running, the cancel still resets the
  // phase and records its arrival.
  if (running) running->cancel();
  return {{"ok", true}, {"phase", "idle"}};
}

json cli_probe() {
  const auto found = find_morvek_cli_binary();
  return {{"available", found.has_value()},
          {"path", found ? json(text::decode_utf8_lossy(*found)) : json(nullptr)}};
}

struct DualTrackCommand {
  std::string_view name;
  protocol::Answer (*handler)(core::CoreService&, DualTrackState&, const json&);
};

// The single source for dispatch and for the names given to the router. Two names share
// history_list. The entries without a lambda already have the handler's exact signature; the
// others adapt functions that take fewer arguments or return plain JSON.
constexpr std::array<DualTrackCommand, 9> kDualTrackCommands = {{
    {"dual_track_history_list",
     [](core::CoreService& core, DualTrackState& state, const json& args) -> protocol::Answer {
       return history_list(core, state, args);
     }},
    {"dual_track_history",
     [](core::CoreService& core, DualTrackState& state, const json& args) -> protocol::Answer {
       return history_list(core, state, args);
     }},
    {"dual_track_history_get", history_get},
    {"dual_track_history_clear",
     [](core::CoreService& core, DualTrackState& state, const json&) -> protocol::Answer {
       return history_clear(core, state);
     }},
    {"dual_track_suite",
     [](core::CoreService&, DualTrackState&, const json&) -> protocol::Answer { return suite(); }},
    {"dual_track_status",
     [](core::CoreService&, DualTrackState& state, const json&) -> protocol::Answer {
       return status(state);
     }},
    {"dual_track_cancel",
     [](core::CoreService&, DualTrackState& state, const json&) -> protocol::Answer {
       return cancel(state);
     }},
    {"dual_track_cli_probe",
     [](core::CoreService&, DualTrackState&, const json&) -> protocol::Answer {
       return cli_probe();
     }},
    {"dual_track_run", run_dual_track},
}};

}  // namespace

// These strings are what status sends out as "phase", and cancel writes "idle" by hand, so a
// renamed phase must change there too.
std::string_view phase_name(DualTrackPhase phase) {
  switch (phase) {
    case DualTrackPhase::Idle:
      return "idle";
    case DualTrackPhase::Preparing:
      return "preparing";
    case DualTrackPhase::RunningZelk:
      return "running_zelk";
    case DualTrackPhase::RunningCli:
      return "running_cli";
    case DualTrackPhase::BuildingReport:
      return "building_report";
    case DualTrackPhase::Finished:
      return "finished";
  }
  // Reached only by a value outside the enumerators. With no default case, a compiler can warn
  // when a new phase is not handled.
  return "idle";
}

std::optional<protocol::Answer> handle_dual_track_request(core::CoreService& core,
                                                          DualTrackState& state,
                                                          std::string_view cmd, const json& args) {
  for (const auto& command : kDualTrackCommands) {
    if (command.name == cmd) return command.handler(core, state, args);
  }
  // None means the name is not in the table; a known command that fails returns an answer holding
  // an error instead.
  return std::nullopt;
}

std::vector<std::string> dual_track_command_names() {
  return protocol::entry_names(kDualTrackCommands);
}

}  // namespace zelk::external
