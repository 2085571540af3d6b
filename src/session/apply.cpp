/*
 * Applies a saved session to the running core. The snapshot is loaded first, then the chrome
 * layout is written, the workspaces that are richer in the snapshot are imported, the active
 * workspace is selected and the result is verified. A failed load, layout write or verification
 * ends the call with an error, while a workspace that fails to import or select is passed over and
 * shows in the log or the answer. Steps already taken are not rolled back.
 */
#include "session/apply.h"

#include <spdlog/spdlog.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/workspace_ops.h"
#include "json/text_parser.h"
#include "runtime/logging.h"
#include "session/layout_tree.h"
#include "session/members.h"
#include "session/snapshot_file.h"
#include "session/verify.h"
#include "settings/ui_layout.h"

namespace zelk::session {
namespace {

using nlohmann::json;

constexpr std::string_view kApplyNote =
    "chrome trees rehydrated before select; terminals spawn via restore_terminal_sessions";

// The saved snapshot an entry offers for import; none when it offers nothing.
std::optional<json> saved_snapshot(const json& entry) {
  // The snapshot may be stored as JSON text or as a value. Null, an empty object and text that
  // does not parse all count as no offer, so the live workspace is left alone.
  const json* saved = member(entry, "workspace_snapshot");
  if (saved == nullptr || saved->is_null()) return std::nullopt;
  if (saved->is_string()) {
    auto parsed = zelk::json::parse_text(saved->get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }
  if (saved->is_object() && saved->empty()) return std::nullopt;
  return *saved;
}

// The panes of a snapshot value (envelope or bare record), or none.
json* panes_of(json& snapshot) {
  if (!snapshot.is_object()) return nullptr;
  auto base = snapshot.find("workspace");
  // An envelope keeps its panes under "workspace"; a bare record holds them itself. The pointer
  // leads into the given value and is valid only while that value lives unchanged.
  json& holder = base != snapshot.end() && base->is_object() ? *base : snapshot;
  auto panes = holder.find("panes");
  return panes != holder.end() && panes->is_array() ? &*panes : nullptr;
}

// Visits each terminal that belongs to a surface with a string id, going down through nested child
// panes. Entries of another shape are skipped, so a damaged part does not stop the walk.
template <typename Visit>
void each_terminal(json& panes, const Visit& visit) {
  for (auto& pane : panes) {
    if (!pane.is_object()) continue;
    if (auto surfaces = pane.find("surfaces"); surfaces != pane.end() && surfaces->is_array()) {
      for (auto& surface : *surfaces) {
        if (!surface.is_object()) continue;
        auto id = surface.find("id");
        auto terminal = surface.find("terminal");
        if (id == surface.end() || !id->is_string() || terminal == surface.end() ||
            !terminal->is_object()) {
          continue;
        }
        visit(id->get_ref<const std::string&>(), *terminal);
      }
    }
    if (auto children = pane.find("children"); children != pane.end() && children->is_array()) {
      each_terminal(*children, visit);
    }
  }
}

std::optional<std::string> target_workspace(const json& args, const json& loaded) {
  const json* given = member_or_alias(args, "active_workspace", "activeWorkspace");
  // The caller's choice beats the saved one; a value that is not a string falls through to the
  // snapshot.
  if (given != nullptr && given->is_string()) return given->get<std::string>();
  const json* saved = member(loaded, "active_workspace");
  if (saved != nullptr && saved->is_string()) return saved->get<std::string>();
  return std::nullopt;
}

// Brings the saved workspaces back whose live form is poorer; answers how many came back.
std::size_t import_richer_workspaces(core::CoreService& core, const json& loaded) {
  const json* entries = member(loaded, "workspaces");
  if (entries == nullptr || !entries->is_array()) return 0;
  auto log = runtime::logger("zelk_host::session_restore");
  std::size_t restored = 0;
  for (const auto& entry : *entries) {
    const json* handle_value = member(entry, "handle");
    if (handle_value == nullptr || !handle_value->is_string()) continue;
    const std::string& handle = handle_value->get_ref<const std::string&>();
    auto saved = saved_snapshot(entry);
    if (!saved) continue;
    const json live = core::snapshot_workspace_value(core, handle);
    const auto live_counts = count_snapshot_panes_and_surfaces(live);
    const auto saved_counts = count_snapshot_panes_and_surfaces(*saved);
    // A saved form with nothing in it must not replace a live workspace, even one with no panes.
    if (saved_counts.panes == 0 && saved_counts.surfaces == 0) continue;
    // Either count is enough. With 2 panes and 3 surfaces live, a saved 2 and 4 is imported, and
    // so is a saved 1 and 5; equal counts leave the live form in place.
    const bool richer = live_counts.panes == 0 || saved_counts.panes > live_counts.panes ||
                        saved_counts.surfaces > live_counts.surfaces;
    if (!richer) continue;
    // Must come before the dump below, which fixes the text that the import receives.
    carry_live_scrollback(*saved, live);
    auto imported = core::import_workspace_snapshot(core, zelk::json::dump_compact(*saved));
    if (!imported) {
      log->warn("chrome workspace snapshot restore failed handle={} error={}", handle,
                imported.error());
      // One failed import does not stop the others, and it is not counted.
      continue;
    }
    ++restored;
  }
  return restored;
}

}  // namespace

void carry_live_scrollback(json& saved, const json& live) {
  // The walk needs a mutable value, so it runs on a copy. The map below points into this copy,
  // which therefore has to stay unchanged until the second walk is done.
  json live_copy = live;
  json* live_panes = panes_of(live_copy);
  json* saved_panes = panes_of(saved);
  if (live_panes == nullptr || saved_panes == nullptr) return;
  std::map<std::string, const json*> kept;
  each_terminal(*live_panes, [&](const std::string& id, json& terminal) {
    auto scrollback = terminal.find("scrollback_base64");
    if (scrollback != terminal.end() && scrollback->is_string() &&
        !scrollback->get_ref<const std::string&>().empty()) {
      kept[id] = &terminal;
    }
  });
  each_terminal(*saved_panes, [&](const std::string& id, json& terminal) {
    // Only terminals marked as stripped are filled; scrollback that the snapshot itself holds is
    // kept.
    if (terminal.value("scrollback_stripped", false) != true) return;
    auto from = kept.find(id);
    if (from == kept.end()) return;
    terminal["scrollback_base64"] = (*from->second)["scrollback_base64"];
    terminal["scrollback_truncated"] = from->second->value("scrollback_truncated", false);
    // The mark goes once the text is back, so the record no longer claims that its scrollback is
    // absent.
    terminal.erase("scrollback_stripped");
  });
}

core::Result<json> apply_session_snapshot(core::CoreService& core,
                                          const std::filesystem::path& data_dir, const json& args) {
  auto loaded = load_session_snapshot(core, data_dir);
  if (!loaded) return std::unexpected(loaded.error());

  json chrome = json::object();
  // A given chrome replaces the saved one as a whole; the two are not merged.
  if (const json* given = member(args, "chrome")) {
    chrome = *given;
  } else if (const json* saved = member(*loaded, "chrome")) {
    chrome = *saved;
  }
  // An empty or non-object chrome is not written, so the stored layout stays, but the answer still
  // returns it.
  if (chrome.is_object() && !chrome.empty()) {
    auto store = core.store_handle();
    if (auto written = settings::write_ui_layout(store.get(), chrome); !written) {
      return std::unexpected(written.error());
    }
  }

  // Runs before the selection, so that a workspace brought back here can be the one selected.
  const std::size_t restored = import_richer_workspaces(core, *loaded);

  json active_workspace;
  bool missing_workspace = false;
  if (auto target = target_workspace(args, *loaded)) {
    if (core::select_workspace(core, *target)) {
      active_workspace = *target;
    } else {
      // A target that cannot be selected is reported, not treated as an error: active_workspace
      // stays null and this flag is true. With no target at all it is null and the flag stays
      // false.
      missing_workspace = true;
    }
  }

  // Runs last, so that it sees the state after the imports and the selection.
  auto verified = verify_session_snapshot(core, data_dir, json{{"quiet", true}});
  if (!verified) return std::unexpected(verified.error());
  return json{{"active_workspace", std::move(active_workspace)},
              {"chrome", std::move(chrome)},
              {"missing_workspace", missing_workspace},
              {"note", kApplyNote},
              {"ok", true},
              {"restored_layouts", restored},
              {"verify", std::move(*verified)}};
}

}  // namespace zelk::session
