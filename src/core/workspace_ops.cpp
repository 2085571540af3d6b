/*
 * Carries workspace operations from a handle or a name down to the manager and the store. Changes
 * go through add_workspace or change_workspace with a callback that edits the manager and fills a
 * summary declared outside it, which is used only when the whole change succeeded; plain reads
 * take the manager's lock directly. Creating with a terminal runs in steps: make the workspace,
 * put the spawn spec on its first surface, start the shell, mark it running, persist. When a step
 * fails, CreateFailure says whether the workspace still exists, and create_workspace_cmd uses that
 * to choose between keeping it and creating afresh.
 */
#include "core/workspace_ops.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/handles.h"
#include "core/spawn_spec.h"
#include "core/terminal_queries.h"
#include "core/terminal_surfaces.h"
#include "core/workspace_rows.h"
#include "json/text_parser.h"
#include "runtime/logging.h"
#include "terminal/service.h"
#include "text/utf8.h"
#include "workspace/snapshot.h"

namespace zelk::core {
namespace {

using text::Uuid;

constexpr std::string_view kEmptyName = "workspace name cannot be empty";

// Normalises first and tests after, so a path that comes down to nothing counts as no project
// folder.
std::optional<std::string> display_path(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::string shown = normalize_shell_path(*path);
  if (shown.empty()) return std::nullopt;
  return shown;
}

bool is_blank(std::string_view text) {
  return text::trim_whitespace(text).empty();
}

bool workspace_exists(CoreService& service, const Uuid& id) {
  auto manager = service.lock_workspace_manager();
  return manager->get_workspace(id).has_value();
}

// Asks the manager instead of relying on the caller's steps, because by now a roll-back or another
// request may have removed the workspace.
CreateFailure failure_for(CoreService& service, const Uuid& id, protocol::Error error) {
  CreateFailure failure{std::move(error), std::nullopt};
  if (workspace_exists(service, id)) failure.left_behind = id;
  return failure;
}

// A project folder becomes a root of the path policy, so it must be one now: not a device,
// a FIFO, a link loop or a path where a folder may appear later.
Result<void> check_project_folder(const std::optional<std::string>& shown) {
  if (!shown) return {};
  std::error_code ec;
  // Without the NUL test, "/tmp\0x" would be checked as "/tmp" and pass. The error_code overload
  // answers false for a link loop or denied access instead of throwing.
  if (shown->find('\0') == std::string::npos && std::filesystem::is_directory(*shown, ec)) {
    return {};
  }
  // The path may hold bytes that are not UTF-8, and nlohmann's dump throws on those by default.
  return std::unexpected("project path is not a folder: " + text::decode_utf8_lossy(*shown));
}

// Creates the workspace; a failure says whether the workspace stayed in memory.
std::expected<WorkspaceSummary, CreateFailure> create_workspace_tracked(
    CoreService& service, std::string name, std::optional<std::string> project_path) {
  // The name and folder checks come before anything is made, so their failures carry no
  // left_behind.
  if (is_blank(name)) return std::unexpected(CreateFailure{std::string(kEmptyName), {}});
  const std::optional<std::string> shown = display_path(project_path);
  if (auto folder = check_project_folder(shown); !folder) {
    return std::unexpected(CreateFailure{std::move(folder.error()), {}});
  }
  WorkspaceSummary summary;
  auto made = service.add_workspace([&](workspace::WorkspaceManager& manager) -> Result<Uuid> {
    workspace::Workspace created = manager.create_workspace(std::move(name), shown);
    summary = summarize_workspace(created, true);
    return created.id;
  });
  if (!made) return std::unexpected(CreateFailure{std::move(made.error()), {}});
  return summary;
}

// Closes the workspace, in memory and in the store, and answers the ids of all its
// surfaces, collected under the same hold so none can be added between the two. A store
// that refuses leaves the workspace open.
Result<std::vector<Uuid>> close_and_forget(CoreService& service, const Uuid& id) {
  std::vector<Uuid> surfaces;
  auto closed =
      service.change_workspace(id, [&](workspace::WorkspaceManager& manager) -> Result<bool> {
        auto w = manager.get_workspace(id);
        if (!w) return std::unexpected(w.error().to_string());
        // Taken before the close, after which the manager no longer finds the workspace by its id.
        surfaces = collect_all_surface_ids((*w)->panes);
        if (auto done = manager.close_workspace(id); !done) {
          return std::unexpected(done.error().to_string());
        }
        return true;
      });
  if (!closed) return std::unexpected(closed.error());
  return surfaces;
}

}  // namespace

WorkspaceSummary summarize_workspace(const workspace::Workspace& w, bool active) {
  return WorkspaceSummary{workspace_handle(w.id), w.name, display_path(w.project_path), active};
}

Result<WorkspaceSummary> create_workspace(CoreService& service, std::string name,
                                          std::optional<std::string> project_path) {
  auto created = create_workspace_tracked(service, std::move(name), std::move(project_path));
  if (!created) return std::unexpected(std::move(created.error().error));
  return *created;
}

std::expected<WorkspaceSummary, CreateFailure> create_workspace_with_terminal(
    CoreService& service, std::string name, std::optional<std::string> project_path,
    std::optional<TerminalSpawnSpec> spec) {
  auto created = create_workspace_tracked(service, std::move(name), std::move(project_path));
  if (!created) return std::unexpected(std::move(created.error()));
  const WorkspaceSummary summary = *created;
  // Dereferenced unchecked because summarize_workspace has just built this handle from a real id.
  const Uuid id = *parse_workspace_handle(summary.handle);
  // Later failures go through here, so left_behind tells the state at the moment of failing, after
  // any roll-back.
  auto fail = [&](protocol::Error error) {
    return std::unexpected(failure_for(service, id, std::move(error)));
  };

  Uuid surface_id;
  {
    auto manager = service.lock_workspace_manager();
    auto w = manager->get_workspace(id);
    if (!w) return fail(w.error().to_string());
    const auto& panes = (*w)->panes;
    if (panes.empty() || panes.front().surfaces.empty()) {
      return fail("new workspace has no terminal surface");
    }
    surface_id = panes.front().surfaces.front().id;
  }

  if (!spec) {
    auto built = build_terminal_spawn_spec(service, SpawnInputs{});
    if (!built) return fail(built.error());
    spec = std::move(*built);
  }
  if (!spec->cwd) spec->cwd = workspace_project_path(service, id);
  if (auto applied = apply_spawn_spec_to_surface(service, id, surface_id, *spec, false); !applied) {
    return fail(applied.error());
  }

  auto started = service.terminals().spawn_session(surface_id, *spec);
  if (!started) {
    std::string error = started.error().display();
    // Marked before the roll-back, so a workspace that survives a refused close carries the
    // failure on its surface.
    if (auto marked = mark_terminal_failed(service, id, surface_id, error); !marked) {
      return fail(marked.error());
    }
    // Uses close_workspace and not close_workspace_cmd, since no shell runs that would have to be
    // stopped. A failed close is only logged: the answer stays the spawn error, and left_behind
    // names the workspace if it is still there.
    if (auto undone = close_workspace(service, summary.handle); !undone) {
      runtime::logger("zelk_core::service")
          ->error(
              "failed to roll back workspace after terminal spawn failure workspace_id={} "
              "cleanup_error={}",
              id.to_string(), undone.error().text);
    }
    return fail(std::move(error));
  }
  // This also finds out whether the surface still exists, since the manager was not locked here
  // while the shell started.
  if (auto marked = mark_terminal_running(service, id, surface_id, false); !marked) {
    // Closed while its shell started: the shell has nowhere to live.
    (void)service.terminals().stop_session(surface_id);
    return fail(marked.error());
  }
  if (auto saved = service.persist_workspace(id); !saved) {
    // Answered as an error, so the workspace and its shell go again.
    (void)service.terminals().stop_session(surface_id);
    (void)close_workspace(service, summary.handle);
    return fail(saved.error());
  }
  return summary;
}

Result<WorkspaceSummary> create_workspace_cmd(CoreService& service, std::string name,
                                              std::optional<std::string> project_path) {
  // Copies go in, because the plain create at the end may need name and project_path again.
  auto created = create_workspace_with_terminal(service, name, project_path, std::nullopt);
  if (created) return *created;
  const CreateFailure& failure = created.error();
  runtime::logger("zelk_core::service")
      ->warn("workspace create without its first terminal e={}", failure.error);
  // A plain create after an attempt that left its workspace behind would give the user
  // two workspaces. The one left behind is saved the way a plain create saves, so a store
  // that still refuses is answered instead of hidden behind a success.
  if (failure.left_behind) {
    if (auto saved = service.persist_workspace(*failure.left_behind); !saved) {
      return std::unexpected(saved.error());
    }
    if (auto saved = service.save_active_workspace_id(); !saved) {
      return std::unexpected(saved.error());
    }
    // If the workspace was closed in the meantime there is no summary, and the plain create below
    // makes a new one.
    if (auto left = workspace_summary(service, *failure.left_behind)) return left;
  }
  // A blank name or a bad folder fails again here, and this second error is the one the caller
  // gets.
  return create_workspace(service, std::move(name), std::move(project_path));
}

Result<WorkspaceSummary> rename_workspace(CoreService& service, std::string_view handle,
                                          std::string name) {
  // Tested before the handle, so a blank name is the error reported even when the handle is bad
  // too.
  if (is_blank(name)) return std::unexpected(std::string(kEmptyName));
  auto id = parse_workspace_handle(handle);
  if (!id) return std::unexpected(id.error());
  WorkspaceSummary summary;
  auto renamed =
      service.change_workspace(*id, [&](workspace::WorkspaceManager& manager) -> Result<bool> {
        // The name is moved out here, so the callback counts on being run no more than once.
        if (auto done = manager.rename_workspace(*id, std::move(name)); !done) {
          return std::unexpected(done.error().to_string());
        }
        auto w = manager.get_workspace(*id);
        if (!w) return std::unexpected(w.error().to_string());
        summary = summarize_workspace(**w, manager.active_workspace() == *id);
        return true;
      });
  if (!renamed) return std::unexpected(renamed.error());
  return summary;
}

Result<WorkspaceSummary> select_workspace(CoreService& service, std::string_view handle) {
  auto id = parse_workspace_handle(handle);
  if (!id) return std::unexpected(id.error());
  WorkspaceSummary summary;
  auto selected =
      service.change_workspace(*id, [&](workspace::WorkspaceManager& manager) -> Result<bool> {
        if (auto done = manager.select_workspace(*id); !done) {
          return std::unexpected(done.error().to_string());
        }
        auto w = manager.get_workspace(*id);
        if (!w) return std::unexpected(w.error().to_string());
        summary = summarize_workspace(**w, true);
        return true;
      });
  if (!selected) return std::unexpected(selected.error());
  // Published only after the change succeeded, so a refused selection raises no event; selecting
  // the active workspace again does publish one.
  service.events().publish(services::CoreEvent::workspace_selected(summary.handle));
  return summary;
}

Result<void> close_workspace(CoreService& service, std::string_view handle) {
  auto id = parse_workspace_handle(handle);
  if (!id) return std::unexpected(id.error());
  auto closed = close_and_forget(service, *id);
  if (!closed) return std::unexpected(closed.error());
  return {};
}

Result<void> close_workspace_cmd(CoreService& service, std::string_view handle) {
  auto id = parse_workspace_handle(handle);
  if (!id) return std::unexpected(id.error());
  // The shells stop only once the close is kept; a refused close leaves them running.
  auto surfaces = close_and_forget(service, *id);
  if (!surfaces) return std::unexpected(surfaces.error());
  // Told before the shells stop, because the workspace is already gone: an error from
  // stop_surface_sessions is about the shells and does not mean the close was refused.
  service.tell_closed(workspace_handle(*id), true);
  return stop_surface_sessions(service, *surfaces);
}

Result<std::vector<WorkspaceSummary>> list_workspaces(CoreService& service) {
  std::vector<WorkspaceSummary> out;
  {
    auto manager = service.lock_workspace_manager();
    const auto active = manager->active_workspace();
    for (const workspace::Workspace* w : manager->workspaces()) {
      out.push_back(summarize_workspace(*w, active == w->id));
    }
  }
  // Sorts copies, after the lock is released. Bytes decide, so "B" (0x42) comes before "a" (0x61).
  // The handle settles equal names, which keeps the order the same from call to call, as stepping
  // to the next or previous workspace needs.
  std::sort(out.begin(), out.end(), [](const WorkspaceSummary& a, const WorkspaceSummary& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.handle < b.handle;
  });
  return out;
}

Result<WorkspaceSummary> workspace_summary(CoreService& service, const Uuid& id) {
  // One hold covers both the lookup and the active check, so the two describe the same moment.
  auto manager = service.lock_workspace_manager();
  auto w = manager->get_workspace(id);
  if (!w) return std::unexpected(w.error().to_string());
  return summarize_workspace(**w, manager->active_workspace() == id);
}

Result<std::string> export_workspace_snapshot(CoreService& service, std::string_view handle) {
  auto id = parse_workspace_handle(handle);
  if (!id) return std::unexpected(id.error());
  // Captures the terminals' output first, so that the export below includes it. This runs before
  // the lock below is taken, so the workspace may close in between, and the export then answers an
  // error.
  if (auto captured = capture_scrollback(service, *id); !captured) {
    return std::unexpected(captured.error());
  }
  auto manager = service.lock_workspace_manager();
  auto text = manager->export_workspace_snapshot(*id);
  if (!text) return std::unexpected(text.error().to_string());
  return std::move(*text);
}

Result<WorkspaceSummary> import_workspace_snapshot(CoreService& service, std::string_view text) {
  // Read first for its id: an import may replace an open workspace, which a refused
  // save must bring back.
  auto read = workspace::read_workspace_snapshot_json(text);
  if (!read) {
    // Wrapped so that a text that cannot be read gives an error in the same form as the manager's
    // own.
    return std::unexpected(workspace::WorkspaceError::serialization(read.error()).to_string());
  }
  const Uuid id = read->id;
  WorkspaceSummary summary;
  auto imported =
      service.change_workspace(id, [&](workspace::WorkspaceManager& manager) -> Result<bool> {
        // Takes the whole text again; the first read served only to give change_workspace the id.
        auto done = manager.import_workspace_snapshot(text);
        if (!done) return std::unexpected(done.error().to_string());
        summary = summarize_workspace(*done, manager.active_workspace() == id);
        return true;
      });
  if (!imported) return std::unexpected(imported.error());
  return summary;
}

nlohmann::json snapshot_workspace_value(CoreService& service, std::string_view handle) {
  auto text = export_workspace_snapshot(service, handle);
  // A bad handle, a failed capture and a failed export all end here with the same empty value.
  if (!text) {
    return nlohmann::json{{"panes", nlohmann::json::array()},
                          {"surfaces", nlohmann::json::array()}};
  }
  auto parsed = json::parse_text(*text);
  if (!parsed) return nlohmann::json{{"raw", *text}};
  return std::move(*parsed);
}

}  // namespace zelk::core
