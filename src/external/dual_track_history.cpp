// The dual-track history: 24 runs at most, newest first, kept whole under one app-state key.
#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "core/service.h"
#include "external/dual_track.h"
#include "json/text_parser.h"

namespace zelk::external {
namespace {

// Loads and saves finished runs as one JSON array. append_dual_track_report ties the two together:
// under history_mutex it fills an empty in-memory list from the store, puts the new run in front,
// trims the tail and writes the entire list back.
constexpr std::string_view kHistoryKey = "dual_track_history_v1";
constexpr std::size_t kHistoryCap = 24;

}  // namespace

std::vector<nlohmann::json> load_dual_track_history(core::CoreService& core) {
  auto store = core.store_handle();
  if (!store) return {};
  auto text = core::get_app_state(*store, kHistoryKey);
  if (!text || !*text) return {};
  auto value = zelk::json::parse_text(**text);
  // Text that does not parse, or parses to something other than an array, counts as no history,
  // just like an absent key.
  if (!value || !value->is_array()) return {};
  return std::vector<nlohmann::json>(std::make_move_iterator(value->begin()),
                                     std::make_move_iterator(value->end()));
}

void save_dual_track_history(core::CoreService& core, const std::vector<nlohmann::json>& history) {
  auto store = core.store_handle();
  if (!store) return;
  const nlohmann::json array(history);
  // A failed write leaves this process's history correct; the next save tries again.
  (void)core::set_app_state(*store, kHistoryKey,
                            array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void append_dual_track_report(core::CoreService& core, DualTrackState& state,
                              const nlohmann::json& run) {
  std::lock_guard lock(state.history_mutex);
  // An empty list is taken as not loaded yet. Without this load, the save below would replace the
  // stored runs with the new one alone.
  if (state.history.empty()) state.history = load_dual_track_history(core);
  state.history.insert(state.history.begin(), run);
  if (state.history.size() > kHistoryCap) state.history.resize(kHistoryCap);
  save_dual_track_history(core, state.history);
}

}  // namespace zelk::external
