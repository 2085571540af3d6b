#include "core/lifecycle_recorder.h"

#include <spdlog/logger.h>

#include <set>

#include "core/terminal_status.h"
#include "core/terminal_surfaces.h"
#include "runtime/logging.h"
#include "terminal/service.h"

namespace zelk::core {
namespace {

using workspace::TerminalLifecycleStatus;

constexpr std::string_view kTarget = "zelk_core::service";

// The surface already has another session (a restart replaced the shell that ended): the
// old shell's end is news about a session that is gone.
bool replaced_by_other_session(CoreService& service, const terminal::ExitEvent& exit) {
  auto info = service.terminals().session_info(exit.surface_id);
  return info && info->session_id != exit.session_id;
}

// Writes the exit into its surface; the workspace that now wants saving, if any.
Result<std::optional<text::Uuid>> record_exit(CoreService& service,
                                              const terminal::ExitEvent& exit) {
  auto location = find_terminal_surface(service, exit.surface_id);
  if (!location) return std::unexpected(location.error());
  if (!*location) return std::nullopt;
  const text::Uuid workspace_id = (*location)->workspace;
  if (replaced_by_other_session(service, exit)) return std::nullopt;

  TerminalLifecycleStatus status = TerminalLifecycleStatus::Exited;
  if (exit.error || (exit.exit_code && *exit.exit_code != 0 && !exit.expected)) {
    status = TerminalLifecycleStatus::Failed;
  }
  {
    // Checked again with the manager locked: a restart marks its new shell Running under
    // this lock only after the shell is registered, so an exit that loses the race here
    // can no longer overwrite the new shell's status.
    auto manager = service.lock_workspace_manager();
    auto w = manager->get_workspace(workspace_id);
    if (!w) return std::unexpected(w.error().to_string());
    workspace::Surface* surface = workspace::find_surface((*w)->panes, exit.surface_id);
    if (!surface) return std::unexpected("surface not found: " + exit.surface_id.to_string());
    if (!surface->terminal) {
      return std::unexpected("surface is not a terminal: " + exit.surface_id.to_string());
    }
    if (replaced_by_other_session(service, exit)) return std::nullopt;
    surface->terminal->status = status;
    surface->terminal->exit_code = exit.exit_code;
    surface->terminal->error = exit.error;
    (*w)->metadata.updated_at = text::now_utc();
  }
  (void)service.terminals().update_session_info(exit.surface_id, exit.session_id, exit.exit_code,
                                                exit.error);
  return workspace_id;
}

// Saves a workspace whose terminals ended, with the last output of each.
Result<void> save_after_exits(CoreService& service, const text::Uuid& workspace_id,
                              store::SaveSync sync = store::SaveSync::Flushed) {
  if (auto captured = capture_scrollback(service, workspace_id); !captured) return captured;
  return service.persist_workspace(workspace_id, sync);
}

void log_failure(const protocol::Error& error) {
  runtime::logger(kTarget)->error("failed to persist terminal lifecycle event error={}",
                                  error.text);
}

}  // namespace

Result<void> apply_lifecycle_event(CoreService& service, const terminal::TerminalEvent& event) {
  const auto* exit = std::get_if<terminal::ExitEvent>(&event);
  if (!exit) return {};
  auto recorded = record_exit(service, *exit);
  if (!recorded) return std::unexpected(recorded.error());
  if (!*recorded) return {};
  return save_after_exits(service, **recorded);
}

Result<void> record_terminal_resize(CoreService& service, const text::Uuid& workspace) {
  if (!service.store_handle()) return {};
  service.pending_resize_saves().record(workspace);
  return {};
}

std::unique_ptr<TerminalEventTask> spawn_terminal_lifecycle_recorder(
    const std::shared_ptr<CoreService>& service, RecorderHook on_taken) {
  std::weak_ptr<CoreService> weak = service;
  // Exits that arrive together (every shell of a closing host) are each written into their
  // surface as they come, and each workspace they touched is saved once all have been
  // taken. Until then the service is held, so that no exit taken goes unsaved. Owned by the
  // recorder's thread alone.
  struct Unsaved {
    std::shared_ptr<CoreService> core;
    std::set<text::Uuid> workspaces;
  };
  auto unsaved = std::make_shared<Unsaved>();
  auto on_event = [weak, unsaved,
                   on_taken = std::move(on_taken)](const terminal::TerminalEvent& event) {
    if (on_taken) on_taken(event);
    const auto* exit = std::get_if<terminal::ExitEvent>(&event);
    if (!exit) return;
    auto core = unsaved->core ? unsaved->core : weak.lock();
    if (!core) return;  // being torn down: nothing left to record into
    auto recorded = record_exit(*core, *exit);
    if (!recorded) return log_failure(recorded.error());
    if (!*recorded) return;
    unsaved->workspaces.insert(**recorded);
    unsaved->core = std::move(core);
  };
  auto on_idle = [unsaved] {
    // Held by nobody else, the service ends with these saves (the host is closing), and the
    // store's close right after flushes them: a flush of their own would be a second one.
    const auto sync =
        unsaved->core.use_count() == 1 ? store::SaveSync::Deferred : store::SaveSync::Flushed;
    for (const auto& workspace_id : unsaved->workspaces) {
      if (auto saved = save_after_exits(*unsaved->core, workspace_id, sync); !saved)
        log_failure(saved.error());
    }
    unsaved->workspaces.clear();
    unsaved->core.reset();  // the last hold may end the service, here
  };
  // It takes the exits alone, each one: however slow a save is, an output flood cannot push
  // an exit out from under it, so this report stays unused.
  auto on_lag = [](std::uint64_t skipped) {
    runtime::logger(kTarget)->warn("terminal lifecycle recorder lagged skipped={}", skipped);
  };
  return std::make_unique<TerminalEventTask>(service->terminals().subscribe_exits(),
                                             std::move(on_event), std::move(on_lag),
                                             std::move(on_idle));
}

}  // namespace zelk::core
