/*
 * Keeps the open workspaces in a map by id, each with its own focus history, together with the id
 * of the selected one. Most pane operations take the same path: entry() finds the workspace, a
 * tree function edits it, and only on success are the history updated and events sent through
 * emit() to the log and the observers. A checkpoint taken before a larger change lets roll_back
 * restore the workspace and the selection. A lazily filled index from surface to workspace speeds
 * up locate_surface and is checked against the pane tree at each use.
 */
#include "workspace/manager.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "runtime/logging.h"
#include "workspace/snapshot.h"

namespace zelk::workspace {

namespace {

// Changes made by the manager and lifecycle events go to separate loggers.
constexpr std::string_view kManagerTarget = "workspace_engine::manager";
constexpr std::string_view kLifecycleTarget = "workspace_engine::lifecycle";

// Free text goes into log lines quoted and escaped, so a name can never break a line.
std::string log_text(std::string_view text) {
  // The replace handler matters: by default dump throws on invalid UTF-8, and a badly encoded name
  // would then make the logging call fail. A line break in a name comes out as the two characters
  // \n.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Without an active pane the history stays as it is.
void remember_active(FocusHistory& history, const Workspace& w) {
  if (w.active_pane) history.record(*w.active_pane);
}

}  // namespace

// ---- FocusHistory ----

void FocusHistory::record(const Uuid& pane) {
  // Focusing the current pane again changes nothing, as it already heads the list.
  if (current == pane) return;
  // Erasing before the push keeps each pane in the list once: recording A over [B, A] gives [A,
  // B], not [A, B, A].
  std::erase(recent, pane);
  recent.push_front(pane);
  while (recent.size() > kLimit) recent.pop_back();
  current = pane;
}

// Drops a pane that no longer exists. If it was the current one, focus falls back to the pane used
// before it: forgetting C in [C, B, A] makes B current. The erase has to come first, or front()
// would still be C.
void FocusHistory::forget(const Uuid& pane) {
  std::erase(recent, pane);
  if (current == pane) {
    current = recent.empty() ? std::nullopt : std::optional<Uuid>(recent.front());
  }
}

// The switch has no default case, so a compiler can warn when a new kind lacks its text. The empty
// string after it serves only values outside the enumeration.
std::string_view LifecycleEvent::message() const {
  switch (kind) {
    case Kind::WorkspaceFocusGained:
      return "Workspace focus gained";
    case Kind::WorkspaceFocusLost:
      return "Workspace focus lost";
    case Kind::WorkspaceClosing:
      return "Workspace closing";
    case Kind::PaneCreated:
      return "Pane created";
    case Kind::PaneDestroyed:
      return "Pane destroyed";
    case Kind::LayoutChanged:
      return "Layout changed";
  }
  return "";
}

// ---- WorkspaceManager ----

void WorkspaceManager::add_observer(Observer observer) {
  observers_.push_back(std::move(observer));
}

// Logs the event, then calls the observers one after another in the order they were added, before
// the changing method returns. An observer must not add another from inside its call, since that
// could invalidate the iterators of this loop.
void WorkspaceManager::emit(LifecycleEvent event) {
  auto log = runtime::logger(kLifecycleTarget);
  const auto level = event.kind == LifecycleEvent::Kind::LayoutChanged ? spdlog::level::debug
                                                                       : spdlog::level::info;
  if (event.pane_id) {
    log->log(level, "{} workspace_id={} pane_id={}", event.message(),
             event.workspace_id.to_string(), event.pane_id->to_string());
  } else {
    log->log(level, "{} workspace_id={}", event.message(), event.workspace_id.to_string());
  }
  for (const auto& observer : observers_) observer(event);
}

// The pointer leads into the map itself, so edits through it are lasting. It must not be used
// after that workspace has been erased by close_workspace or roll_back.
std::expected<WorkspaceManager::Entry*, WorkspaceError> WorkspaceManager::entry(const Uuid& id) {
  auto it = workspaces_.find(id);
  if (it == workspaces_.end()) return std::unexpected(WorkspaceError::workspace_not_found(id));
  return &it->second;
}

// Builds a workspace with one pane holding one terminal surface, selects it and returns a copy.
// The selection changes without the focus events that select_workspace sends; the only event is
// PaneCreated.
Workspace WorkspaceManager::create_workspace(std::string name,
                                             std::optional<std::string> project_path) {
  // Built from the inside out, because the pane needs the surface's id and the workspace needs the
  // pane's.
  Surface surface;
  surface.id = Uuid::new_v4();
  surface.surface_type = SurfaceType::Terminal;
  surface.label = "Terminal";
  surface.active = true;
  surface.terminal = default_terminal_surface_state();
  // The path and the name are copied into the surface and the pane here, before both are moved
  // into the workspace further down.
  surface.terminal->cwd = project_path;

  Pane pane;
  pane.id = Uuid::new_v4();
  pane.label = name;
  pane.active_surface = surface.id;
  pane.surfaces.push_back(std::move(surface));
  pane.metadata = default_pane_metadata();

  Workspace w;
  w.id = Uuid::new_v4();
  w.name = std::move(name);
  w.project_path = std::move(project_path);
  w.active_pane = pane.id;
  // Taken before the pane is moved away, as the history and the event below still need it.
  const Uuid pane_id = pane.id;
  w.panes.push_back(std::move(pane));
  w.metadata = fresh_workspace_metadata();
  w.config = default_workspace_config();

  Entry& e = workspaces_[w.id];
  // A copy, not a move: w is still read for the event, the log line and the result.
  e.workspace = w;
  e.history = FocusHistory{};
  e.history.record(pane_id);
  active_ = w.id;

  emit({LifecycleEvent::Kind::PaneCreated, w.id, pane_id});
  runtime::logger(kManagerTarget)
      ->info("Workspace created workspace_id={} name={}", w.id.to_string(), log_text(w.name));
  return w;
}

std::expected<void, WorkspaceError> WorkspaceManager::rename_workspace(const Uuid& id,
                                                                       std::string name) {
  auto e = entry(id);
  if (!e) return std::unexpected(std::move(e.error()));
  Workspace& w = (*e)->workspace;
  w.name = std::move(name);
  w.metadata.updated_at = text::now_utc();
  // Logs the stored name, since the parameter has been moved from.
  runtime::logger(kManagerTarget)
      ->info("Workspace renamed workspace_id={} new_name={}", id.to_string(), log_text(w.name));
  return {};
}

// The old workspace's loss is announced before the new one's gain. Selecting the workspace that is
// already active sends no loss, but it still refreshes last_active and sends the gain.
std::expected<void, WorkspaceError> WorkspaceManager::select_workspace(const Uuid& id) {
  auto e = entry(id);
  if (!e) return std::unexpected(std::move(e.error()));
  if (active_ && *active_ != id) {
    // Copied because active_ is overwritten below.
    const Uuid previous = *active_;
    if (auto p = workspaces_.find(previous); p != workspaces_.end()) {
      p->second.workspace.metadata.last_active = text::now_utc();
    }
    emit({LifecycleEvent::Kind::WorkspaceFocusLost, previous, std::nullopt});
  }
  active_ = id;
  (*e)->workspace.metadata.last_active = text::now_utc();
  emit({LifecycleEvent::Kind::WorkspaceFocusGained, id, std::nullopt});
  runtime::logger(kManagerTarget)->info("Workspace selected workspace_id={}", id.to_string());
  return {};
}

// The entry is erased before the event goes out, so an observer gets the id but can no longer look
// the workspace up. The id must not be a reference into that entry, because it is read again after
// the erase.
std::expected<void, WorkspaceError> WorkspaceManager::close_workspace(const Uuid& id) {
  auto it = workspaces_.find(id);
  if (it == workspaces_.end()) return std::unexpected(WorkspaceError::workspace_not_found(id));
  workspaces_.erase(it);
  forget_surfaces_of(id);
  emit({LifecycleEvent::Kind::WorkspaceClosing, id, std::nullopt});
  if (active_ == id) {
    // If the closed workspace was selected, the first one in map order takes over, or none when
    // the map is empty. No focus event is sent for it.
    active_ = workspaces_.empty() ? std::nullopt : std::optional<Uuid>(workspaces_.begin()->first);
  }
  runtime::logger(kManagerTarget)->info("Workspace closed workspace_id={}", id.to_string());
  return {};
}

// Returns full copies, which stay usable whatever happens to the manager afterwards.
std::vector<Workspace> WorkspaceManager::list_workspaces() const {
  std::vector<Workspace> out;
  out.reserve(workspaces_.size());
  for (const auto& [id, e] : workspaces_) out.push_back(e.workspace);
  return out;
}

// The variant without copies: its pointers lead into the map and are good only while their
// workspaces stay open.
std::vector<const Workspace*> WorkspaceManager::workspaces() const {
  std::vector<const Workspace*> out;
  out.reserve(workspaces_.size());
  for (const auto& [id, e] : workspaces_) out.push_back(&e.workspace);
  return out;
}

// Edits made through this pointer bypass the focus history and the events, so the caller has to
// account for both.
std::expected<Workspace*, WorkspaceError> WorkspaceManager::get_workspace(const Uuid& id) {
  auto e = entry(id);
  if (!e) return std::unexpected(std::move(e.error()));
  return &(*e)->workspace;
}

std::expected<const Workspace*, WorkspaceError> WorkspaceManager::get_workspace(
    const Uuid& id) const {
  // Looks in the map directly, because entry() is not const.
  auto it = workspaces_.find(id);
  if (it == workspaces_.end()) return std::unexpected(WorkspaceError::workspace_not_found(id));
  return &it->second.workspace;
}

// Gives a copy of the top-level panes; nested ones come along inside their children.
std::expected<std::vector<Pane>, WorkspaceError> WorkspaceManager::list_workspace_panes(
    const Uuid& id) const {
  auto w = get_workspace(id);
  if (!w) return std::unexpected(std::move(w.error()));
  return (*w)->panes;
}

std::expected<std::string, WorkspaceError> WorkspaceManager::export_workspace_snapshot(
    const Uuid& id) const {
  auto w = get_workspace(id);
  if (!w) return std::unexpected(std::move(w.error()));
  // A failed write becomes a serialization error, which keeps it apart from an unknown id.
  auto text = write_workspace_snapshot_json(**w);
  if (!text) return std::unexpected(WorkspaceError::serialization(std::move(text.error())));
  return std::move(*text);
}

// Nothing is changed until the text has been read successfully. A workspace already open under the
// same id is replaced and its history starts afresh. No event is sent.
std::expected<Workspace, WorkspaceError> WorkspaceManager::import_workspace_snapshot(
    std::string_view text) {
  auto read = read_workspace_snapshot_json(text);
  if (!read) return std::unexpected(WorkspaceError::serialization(std::move(read.error())));
  Workspace w = std::move(*read);
  auto leaves = collect_leaf_ids(w.panes);
  // Only a leaf may be active after an import. An active pane that is missing, or that names a
  // pane which is not a leaf, gives way to the first leaf, or to none in an empty tree.
  if (!w.active_pane || std::find(leaves.begin(), leaves.end(), *w.active_pane) == leaves.end()) {
    w.active_pane = leaves.empty() ? std::nullopt : std::optional<Uuid>(leaves.front());
  }
  Entry& e = workspaces_[w.id];
  e.workspace = std::move(w);
  e.history = FocusHistory{};
  remember_active(e.history, e.workspace);
  // An import takes the selection only when nothing is selected.
  if (!active_) active_ = e.workspace.id;
  return e.workspace;
}

// Copies what roll_back needs. An id that is not open leaves the workspace empty, and roll_back
// takes that to mean that the workspace did not exist and has to go.
WorkspaceManager::Checkpoint WorkspaceManager::checkpoint(const Uuid& id) const {
  Checkpoint taken{id, std::nullopt, {}, active_, std::nullopt};
  if (auto it = workspaces_.find(id); it != workspaces_.end()) {
    taken.workspace = it->second.workspace;
    taken.history = it->second.history;
  }
  // Selecting or closing can touch more than one workspace, so the metadata of the selected one is
  // kept as well: select_workspace stamps last_active on the one it leaves. If the selected
  // workspace is the checkpointed one, its copy already holds this.
  if (active_ && *active_ != id) {
    if (auto it = workspaces_.find(*active_); it != workspaces_.end()) {
      taken.active_metadata = it->second.workspace.metadata;
    }
  }
  return taken;
}

namespace {

// Carries the present terminal state into the saved tree, matched by surface id at every depth.
// Undoing a layout change thus does not set terminals back to their older state. A surface that
// has gone since, or has no terminal state now, keeps the saved one.
void keep_terminal_states(std::vector<Pane>& restored, Workspace& current) {
  for (auto& pane : restored) {
    for (auto& surface : pane.surfaces) {
      if (!surface.terminal) continue;
      const Surface* now = find_surface(current.panes, surface.id);
      if (now && now->terminal) surface.terminal = now->terminal;
    }
    keep_terminal_states(pane.children, current);
  }
}

}  // namespace

// Restores the workspace first, then the other workspace's metadata, then the selection, which
// depends on what is open by then. Example: with A selected, a change creates and selects B;
// undoing it with a checkpoint of B's id erases B and selects A again. No event is sent, so
// observers are not told.
void WorkspaceManager::roll_back(Checkpoint checkpoint) {
  const Uuid& id = checkpoint.workspace_id;
  auto it = workspaces_.find(id);
  if (!checkpoint.workspace) {
    if (it != workspaces_.end()) workspaces_.erase(it);
    forget_surfaces_of(id);
  } else {
    // Has to run before the assignment below overwrites the live tree it reads from.
    if (it != workspaces_.end()) keep_terminal_states(checkpoint.workspace->panes, it->second.workspace);
    // This also brings back an entry that was closed after the checkpoint.
    Entry& e = workspaces_[id];
    e.workspace = std::move(*checkpoint.workspace);
    e.history = std::move(checkpoint.history);
  }
  if (checkpoint.active && checkpoint.active_metadata) {
    if (auto a = workspaces_.find(*checkpoint.active); a != workspaces_.end()) {
      a->second.workspace.metadata = std::move(*checkpoint.active_metadata);
    }
  }
  // The selection goes back only to a workspace that is still open.
  if (!checkpoint.active || workspaces_.contains(*checkpoint.active)) {
    active_ = checkpoint.active;
  } else if (active_ && !workspaces_.contains(*active_)) {
    // Reached when the saved selection has been closed and the present one is gone too, so any
    // open workspace is better than an id that leads nowhere.
    active_ = workspaces_.empty() ? std::nullopt : std::optional<Uuid>(workspaces_.begin()->first);
  }
  runtime::logger(kManagerTarget)->info("Workspace change undone workspace_id={}", id.to_string());
}

// Null for an unknown workspace. The pointer leads into the entry and ends with it.
const FocusHistory* WorkspaceManager::focus_history(const Uuid& id) const {
  auto it = workspaces_.find(id);
  return it == workspaces_.end() ? nullptr : &it->second.history;
}

// ---- Panes: look up, run the tree edit, then history and events on success ----

std::expected<SplitChildren, WorkspaceError> WorkspaceManager::split_leaf_pane(
    const Uuid& workspace, const Uuid& pane, SplitDirection direction) {
  // The second of the two resulting panes gets the focus, in the workspace and in the history
  // alike, and is the one announced as created.
  auto e = entry(workspace);
  if (!e) return std::unexpected(std::move(e.error()));
  auto r = split_leaf((*e)->workspace, pane, direction);
  if (!r) return r;
  (*e)->workspace.active_pane = r->second;
  (*e)->history.record(r->second);
  emit({LifecycleEvent::Kind::PaneCreated, workspace, r->second});
  emit({LifecycleEvent::Kind::LayoutChanged, workspace, std::nullopt});
  return r;
}

// Whether the tree function split a pane or just added one changes only the log text; the history
// and the two events are the same.
std::expected<NewPaneSurface, WorkspaceError> WorkspaceManager::split_pane(
    const Uuid& workspace, SurfaceType type, std::optional<SplitDirection> direction) {
  auto e = entry(workspace);
  if (!e) return std::unexpected(std::move(e.error()));
  auto r = add_pane_with_surface((*e)->workspace, type, direction);
  if (!r) return r;
  (*e)->history.record(r->pane);
  emit({LifecycleEvent::Kind::PaneCreated, workspace, r->pane});
  emit({LifecycleEvent::Kind::LayoutChanged, workspace, std::nullopt});
  runtime::logger(kManagerTarget)
      ->info("{} workspace_id={} pane_id={} surface_type={}",
             r->split ? "Pane split created" : "Pane created", workspace.to_string(),
             r->pane.to_string(), to_string(type));
  return r;
}

std::expected<void, WorkspaceError> WorkspaceManager::close_pane(const Uuid& workspace,
                                                                 const Uuid& pane) {
  // Closing and taking back differ only in the tree function passed on; the bookkeeping afterwards
  // is shared.
  return remove_panes(workspace, pane, close_pane_in);
}

std::expected<void, WorkspaceError> WorkspaceManager::take_back_pane(const Uuid& workspace,
                                                                     const Uuid& pane) {
  return remove_panes(workspace, pane, take_back_pane_in);
}

// The tree function returns the ids of all panes it removed, which can be more than the one asked
// for. Each leaves the history, but only the requested pane is announced as destroyed.
std::expected<void, WorkspaceError> WorkspaceManager::remove_panes(const Uuid& workspace,
                                                                   const Uuid& pane,
                                                                   PaneRemoval removal) {
  auto e = entry(workspace);
  if (!e) return std::unexpected(std::move(e.error()));
  auto gone = removal((*e)->workspace, pane);
  if (!gone) return std::unexpected(std::move(gone.error()));
  for (const auto& id : *gone) (*e)->history.forget(id);
  // After the forgetting, the history's fallback may differ from the active pane the tree edit
  // chose, and this brings them together. With [C, B, A], C removed and A now active, forgetting
  // makes B current and this line makes it A.
  remember_active((*e)->history, (*e)->workspace);
  emit({LifecycleEvent::Kind::PaneDestroyed, workspace, pane});
  emit({LifecycleEvent::Kind::LayoutChanged, workspace, std::nullopt});
  return {};
}

// Swapping leaves the focus history alone, because no pane is added or removed.
std::expected<void, WorkspaceError> WorkspaceManager::swap_panes(const Uuid& workspace,
                                                                 const Uuid& a, const Uuid& b) {
  auto e = entry(workspace);
  if (!e) return std::unexpected(std::move(e.error()));
  auto r = swap_panes_in((*e)->workspace, a, b);
  if (!r) return r;
  emit({LifecycleEvent::Kind::LayoutChanged, workspace, std::nullopt});
  return {};
}

std::expected<void, WorkspaceError> WorkspaceManager::resize_pane(const Uuid& workspace,
                                                                  const Uuid& pane, double delta) {
  auto e = entry(workspace);
  if (!e) return std::unexpected(std::move(e.error()));
  // The delta goes to the tree function unchanged; if that refuses it, no event is sent.
  auto r = resize_pane_in((*e)->workspace, pane, delta);
  if (!r) return r;
  emit({LifecycleEvent::Kind::LayoutChanged, workspace, std::nullopt});
  return {};
}

std::expected<void, WorkspaceError> WorkspaceManager::set_pane_split_ratio(const Uuid& workspace,
                                                                           const Uuid& pane,
                                                                           double ratio) {
  auto e = entry(workspace);
  if (!e) return std::unexpected(std::move(e.error()));
  auto r = set_split_ratio_in((*e)->workspace, pane, ratio);
  if (!r) return r;
  emit({LifecycleEvent::Kind::LayoutChanged, workspace, std::nullopt});
  return {};
}

// Only an unknown workspace can make this fail; the event goes out even if the sizes were equal
// already.
std::expected<void, WorkspaceError> WorkspaceManager::equalize_pane_sizes(const Uuid& workspace) {
  auto e = entry(workspace);
  if (!e) return std::unexpected(std::move(e.error()));
  equalize_panes_in((*e)->workspace);
  emit({LifecycleEvent::Kind::LayoutChanged, workspace, std::nullopt});
  return {};
}

std::expected<bool, WorkspaceError> WorkspaceManager::toggle_pane_maximized(const Uuid& workspace,
                                                                            const Uuid& pane) {
  auto e = entry(workspace);
  if (!e) return std::unexpected(std::move(e.error()));
  auto r = toggle_maximized_in((*e)->workspace, pane);
  if (!r) return r;
  // Only a true result counts as focusing the pane; on false the history stays as it was.
  if (*r) (*e)->history.record(pane);
  emit({LifecycleEvent::Kind::LayoutChanged, workspace, std::nullopt});
  return r;
}

// Brings the tree and the history to the same pane. No lifecycle event is sent for a change of
// pane focus.
std::expected<void, WorkspaceError> WorkspaceManager::focus_pane(const Uuid& workspace,
                                                                 const Uuid& pane) {
  auto e = entry(workspace);
  if (!e) return std::unexpected(std::move(e.error()));
  auto r = focus_pane_in((*e)->workspace, pane);
  if (!r) return r;
  (*e)->history.record(pane);
  return {};
}

// The flag in the result tells whether the focus moved; the id is the pane that has it afterwards.
std::expected<DirectionalFocus, WorkspaceError> WorkspaceManager::focus_pane_in_direction(
    const Uuid& workspace, FocusDirection direction) {
  auto e = entry(workspace);
  if (!e) return std::unexpected(std::move(e.error()));
  Workspace& w = (*e)->workspace;
  FocusHistory& history = (*e)->history;
  const auto leaves = collect_leaf_ids(w.panes);
  if (leaves.empty()) return DirectionalFocus{};
  // With a single leaf there is nowhere to go, but it is still made active and recorded, which
  // repairs a stale focus.
  if (leaves.size() == 1) {
    w.active_pane = leaves.front();
    history.record(leaves.front());
    return DirectionalFocus{leaves.front(), false};
  }
  auto is_leaf = [&](const std::optional<Uuid>& id) {
    return id && std::find(leaves.begin(), leaves.end(), *id) != leaves.end();
  };
  // The search starts from the history's current pane, then the active pane, then the first leaf.
  // The first two count only if they are leaves of the present tree.
  const Uuid start = is_leaf(history.current) ? *history.current
                     : is_leaf(w.active_pane) ? *w.active_pane
                                              : leaves.front();
  auto next = nearest_pane_in_direction(w, start, direction);
  // Without a neighbour on that side the start pane is reported, and neither the history nor the
  // active pane is changed.
  if (!next) return DirectionalFocus{start, false};
  history.record(*next);
  w.active_pane = *next;
  return DirectionalFocus{*next, true};
}

// The focus history holds ids, not positions, so a move needs no update there.
std::expected<void, WorkspaceError> WorkspaceManager::move_pane(const Uuid& workspace,
                                                                const Uuid& pane,
                                                                const Uuid& target) {
  auto e = entry(workspace);
  if (!e) return std::unexpected(std::move(e.error()));
  auto r = move_pane_in((*e)->workspace, pane, target);
  if (!r) return r;
  emit({LifecycleEvent::Kind::LayoutChanged, workspace, std::nullopt});
  return {};
}

namespace {

// The pane directly holding `surface`, depth first.
Pane* pane_holding(std::vector<Pane>& panes, const Uuid& surface) {
  for (auto& pane : panes) {
    for (const auto& s : pane.surfaces) {
      if (s.id == surface) return &pane;
    }
    if (Pane* found = pane_holding(pane.children, surface)) return found;
  }
  return nullptr;
}

// The result holds a pointer to the surface inside the tree, so it is good only until that tree is
// next edited.
std::optional<SurfacePlace> place_in(Workspace& workspace, const Uuid& surface) {
  Pane* pane = pane_holding(workspace.panes, surface);
  if (!pane) return std::nullopt;
  for (auto& s : pane->surfaces) {
    if (s.id == surface) return SurfacePlace{workspace.id, pane->id, &s};
  }
  return std::nullopt;
}

// Appends to the list it is given, each pane's own surfaces before those of its children.
void collect_surface_ids(const std::vector<Pane>& panes, std::vector<Uuid>& out) {
  for (const auto& pane : panes) {
    for (const auto& s : pane.surfaces) out.push_back(s.id);
    collect_surface_ids(pane.children, out);
  }
}

}  // namespace

// The index is keyed by surface, so dropping one workspace means walking all of it.
void WorkspaceManager::forget_surfaces_of(const Uuid& workspace) {
  std::erase_if(surface_workspace_, [&](const auto& known) { return known.second == workspace; });
}

void WorkspaceManager::remember_surfaces(const Workspace& workspace) {
  // Clearing first removes surfaces that have left the workspace; writing the present ones alone
  // would keep the old ids.
  forget_surfaces_of(workspace.id);
  std::vector<Uuid> ids;
  collect_surface_ids(workspace.panes, ids);
  for (const auto& id : ids) surface_workspace_[id] = workspace.id;
}

// The index is only a hint, as pane edits and imports do not update it. A remembered workspace is
// searched first; if the surface is not there, the hint is dropped and every open workspace is
// searched.
std::optional<SurfacePlace> WorkspaceManager::locate_surface(const Uuid& surface) {
  if (auto known = surface_workspace_.find(surface); known != surface_workspace_.end()) {
    if (auto it = workspaces_.find(known->second); it != workspaces_.end()) {
      if (auto place = place_in(it->second.workspace, surface)) return place;
    }
    surface_workspace_.erase(known);
  }
  for (auto& [id, entry] : workspaces_) {
    if (auto place = place_in(entry.workspace, surface)) {
      // Indexes all surfaces of the workspace at once, so a later lookup of a neighbour goes
      // straight to it. The place found stays valid, because only the index changes. An id found
      // nowhere is not remembered and costs a full search each time.
      remember_surfaces(entry.workspace);
      return place;
    }
  }
  return std::nullopt;
}

}  // namespace zelk::workspace
