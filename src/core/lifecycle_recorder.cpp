#include "core/lifecycle_recorder.h"

#include <spdlog/logger.h>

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

Result<void> apply_exit(CoreService& service, const terminal::ExitEvent& exit) {
  auto location = find_terminal_surface(service, exit.surface_id);
  if (!location) return std::unexpected(location.error());
  if (!*location) return {};
  const text::Uuid workspace_id = (*location)->workspace;
  if (replaced_by_other_session(service, exit)) return {};

  if (auto captured = capture_scrollback(service, workspace_id); !captured) return captured;

  TerminalLifecycleStatus status = TerminalLifecycleStatus::Exited;
  if (exit.error || (exit.exit_code && *exit.exit_code != 0 && !exit.expected)) {
    status = TerminalLifecycleStatus::Failed;
  }
  bool replaced = false;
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
    replaced = replaced_by_other_session(service, exit);
    if (!replaced) {
      surface->terminal->status = status;
      surface->terminal->exit_code = exit.exit_code;
      surface->terminal->error = exit.error;
      (*w)->metadata.updated_at = text::now_utc();
    }
  }
  if (replaced) return {};
  (void)service.terminals().update_session_info(exit.surface_id, exit.session_id, exit.exit_code,
                                                exit.error);
  return service.persist_workspace(workspace_id);
}

}  // namespace

Result<void> apply_lifecycle_event(CoreService& service, const terminal::TerminalEvent& event) {
  if (const auto* exit = std::get_if<terminal::ExitEvent>(&event))
    return apply_exit(service, *exit);
  return {};
}

Result<void> record_terminal_resize(CoreService& service, const text::Uuid& workspace) {
  if (!service.store_handle()) return {};
  service.pending_resize_saves().record(workspace);
  return {};
}

std::unique_ptr<TerminalEventTask> spawn_terminal_lifecycle_recorder(
    const std::shared_ptr<CoreService>& service, RecorderHook on_taken) {
  std::weak_ptr<CoreService> weak = service;
  auto on_event = [weak, on_taken = std::move(on_taken)](const terminal::TerminalEvent& event) {
    if (on_taken) on_taken(event);
    if (!std::holds_alternative<terminal::ExitEvent>(event)) return;
    auto core = weak.lock();
    if (!core) return;  // being torn down: nothing left to record into
    if (auto applied = apply_lifecycle_event(*core, event); !applied) {
      runtime::logger(kTarget)->error("failed to persist terminal lifecycle event error={}",
                                      applied.error().text);
    }
  };
  // It takes the exits alone, each one: however slow a save is, an output flood cannot push
  // an exit out from under it, so this report stays unused.
  auto on_lag = [](std::uint64_t skipped) {
    runtime::logger(kTarget)->warn("terminal lifecycle recorder lagged skipped={}", skipped);
  };
  return std::make_unique<TerminalEventTask>(service->terminals().subscribe_exits(),
                                             std::move(on_event), std::move(on_lag));
}

}  // namespace zelk::core
