#include "core/terminal_control.h"

#include <algorithm>

#include "core/handles.h"
#include "core/lifecycle_recorder.h"
#include "core/spawn_spec.h"
#include "core/terminal_status.h"
#include "core/terminal_surfaces.h"
#include "runtime/task_pool.h"
#include "terminal/service.h"
#include "text/utf8.h"
#include "workspace/snapshot.h"

namespace zelk::core {
namespace {

using workspace::TerminalLifecycleStatus;
using workspace::TerminalSurfaceState;

Result<text::Uuid> parse_surface(std::string_view handle) {
  return parse_entity_handle(handle, "surface");
}

// C0 controls other than tab, DEL and the C1 controls (U+0080..U+009F, two bytes in UTF-8).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// The workspace holding the surface, or "surface not found: <uuid>".
Result<text::Uuid> require_location(CoreService& service, const text::Uuid& surface) {
  auto location = find_terminal_surface(service, surface);
  if (!location) return std::unexpected(location.error());
  if (!*location) return std::unexpected("surface not found: " + surface.to_string());
  return (*location)->workspace;
}

}  // namespace

namespace {

struct ResizeAsk {
  text::Uuid surface;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};

// The checks a resize makes before it reaches the terminal, and the size raised to the least.
Result<ResizeAsk> read_resize(std::string_view surface_handle, std::uint16_t cols,
                              std::uint16_t rows) {
  if (cols == 0 || rows == 0) {
    return std::unexpected("terminal cols and rows must be greater than zero");
  }
  auto surface = parse_surface(surface_handle);
  if (!surface) return std::unexpected(surface.error());
  return ResizeAsk{*surface, std::max(cols, kMinTerminalCols), std::max(rows, kMinTerminalRows)};
}

// What follows the terminal's answer: a new size is stored on the surface and its save
// scheduled.
Result<bool> store_resize(CoreService& service, const ResizeAsk& ask,
                          const terminal::ResizeAnswer& resized) {
  if (!resized) return std::unexpected(resized.error().display());
  if (!*resized) return false;
  auto location = find_terminal_surface(service, ask.surface);
  if (!location) return std::unexpected(location.error());
  if (!*location) return true;
  const text::Uuid workspace_id = (*location)->workspace;
  if (auto stored =
          set_terminal_surface_size(service, workspace_id, ask.surface, ask.cols, ask.rows);
      !stored) {
    return std::unexpected(stored.error());
  }
  if (auto scheduled = record_terminal_resize(service, workspace_id); !scheduled) {
    return std::unexpected(scheduled.error());
  }
  return true;
}

}  // namespace

Result<bool> resize_terminal(CoreService& service, std::string_view surface_handle,
                             std::uint16_t cols, std::uint16_t rows) {
  auto ask = read_resize(surface_handle, cols, rows);
  if (!ask) return std::unexpected(ask.error());
  return store_resize(service, *ask,
                      service.terminals().resize_session(ask->surface, ask->cols, ask->rows));
}

runtime::NowOrLater<Result<bool>> resize_terminal_now(const std::shared_ptr<CoreService>& service,
                                                      std::string_view surface_handle,
                                                      std::uint16_t cols, std::uint16_t rows) {
  auto ask = read_resize(surface_handle, cols, rows);
  if (!ask) return Result<bool>(std::unexpected(ask.error()));
  auto resized = service->terminals().resize_session_now(ask->surface, ask->cols, ask->rows);
  if (auto* now = std::get_if<terminal::ResizeAnswer>(&resized)) {
    return store_resize(*service, *ask, *now);
  }
  // The terminal answers on its own thread, which must not wait for the workspaces' lock nor
  // store anything: the size is stored by a job, and where there is none the resize is
  // answered with an error (it has taken effect; only the stored size lags).
  runtime::Later<Result<bool>> answer;
  std::get<runtime::Later<terminal::ResizeAnswer>>(resized).then(
      [service, ask = *ask, answer](terminal::ResizeAnswer resized) {
        auto store = [service, ask, answer, resized] {
          Result<bool> stored = std::unexpected("internal error: unknown exception");
          try {
            stored = store_resize(*service, ask, resized);
          } catch (const std::exception& e) {
            stored = std::unexpected("internal error: " + std::string(e.what()));
          } catch (...) {
          }
          answer.set(std::move(stored));
        };
        bool spawned = false;
        try {
          spawned = runtime::shared_pool().spawn(store);
        } catch (const std::exception&) {
        }
        if (!spawned) answer.set(std::unexpected("internal error: no thread to store the size"));
      });
  return answer;
}

Result<bool> destroy_surface(CoreService& service, std::string_view surface_handle) {
  auto surface = parse_surface(surface_handle);
  if (!surface) return std::unexpected(surface.error());
  // A restart of the surface finishes first: between its start and marking the surface
  // Running, this stop would end the new shell and the restart then mark it Running.
  auto hold = service.terminal_starts().hold(*surface);
  auto stopped = service.terminals().stop_session(*surface);
  if (!stopped) return std::unexpected(stopped.error().display());
  if (!*stopped) return false;

  auto location = find_terminal_surface(service, *surface);
  if (!location) return std::unexpected(location.error());
  if (!*location) return true;
  const text::Uuid workspace_id = (*location)->workspace;
  if (auto marked = mark_terminal_surface_exited(service, workspace_id, *surface); !marked) {
    return std::unexpected(marked.error());
  }
  if (auto saved = service.persist_workspace(workspace_id); !saved) {
    return std::unexpected(saved.error());
  }
  return true;
}

Result<terminal::TerminalSessionInfo> restart_terminal(CoreService& service,
                                                       std::string_view surface_handle) {
  auto surface = parse_surface(surface_handle);
  if (!surface) return std::unexpected(surface.error());
  // A second restart of the surface waits for this one and then replaces its shell, rather
  // than finding the surface taken halfway and marking a running shell Failed.
  auto hold = service.terminal_starts().hold(*surface);
  auto workspace_id = require_location(service, *surface);
  if (!workspace_id) return std::unexpected(workspace_id.error());

  // The old shell's output goes into the stored state first, so the new session shows it.
  if (auto captured = capture_scrollback(service, *workspace_id); !captured) {
    return std::unexpected(captured.error());
  }
  auto before = terminal_surface_state(service, *workspace_id, *surface);
  if (!before) return std::unexpected(before.error());
  auto spec = restart_spec_for_surface(*before);
  if (!spec) return std::unexpected(spec.error());

  (void)service.terminals().stop_session(*surface);  // an ended session restarts the same way
  if (auto marked = mark_terminal_surface_restarting(service, *workspace_id, *surface); !marked) {
    return std::unexpected(marked.error());
  }
  auto state = terminal_surface_state(service, *workspace_id, *surface);
  if (!state) return std::unexpected(state.error());
  auto scrollback = workspace::decode_base64(state->scrollback_base64);
  if (!scrollback) return std::unexpected("invalid terminal scrollback: " + scrollback.error());

  auto started = service.terminals().spawn_session_with_scrollback(*surface, *spec, *scrollback,
                                                                   state->scrollback_truncated);
  if (!started) {
    std::string error = started.error().display();
    if (auto marked = mark_terminal_failed(service, *workspace_id, *surface, error); !marked) {
      return std::unexpected(marked.error());
    }
    if (auto saved = service.persist_workspace(*workspace_id); !saved) {
      return std::unexpected(saved.error());
    }
    return std::unexpected(std::move(error));
  }
  if (auto marked = mark_terminal_running(service, *workspace_id, *surface, false); !marked) {
    // The workspace was closed while the shell started, after its shells were stopped: this
    // one is nobody's now.
    (void)service.terminals().stop_session(*surface);
    return std::unexpected(marked.error());
  }
  if (auto saved = service.persist_workspace(*workspace_id); !saved) {
    return std::unexpected(saved.error());
  }
  return terminal_surface_status(service, *surface, *started);
}

Result<terminal::TerminalSessionInfo> update_terminal_metadata(
    CoreService& service, std::string_view surface_handle, std::optional<std::string> title,
    std::optional<std::string> reported_cwd) {
  auto surface = parse_surface(surface_handle);
  if (!surface) return std::unexpected(surface.error());
  auto workspace_id = require_location(service, *surface);
  if (!workspace_id) return std::unexpected(workspace_id.error());

  if (title) {
    auto valid = validate_terminal_metadata(*title, kTitleLimit);
    if (!valid) return std::unexpected(valid.error());
    title = std::move(*valid);
  }
  if (reported_cwd) {
    auto valid = validate_terminal_metadata(*reported_cwd, kReportedCwdLimit);
    if (!valid) return std::unexpected(valid.error());
    reported_cwd = std::move(*valid);
  }

  auto before = terminal_surface_state(service, *workspace_id, *surface);
  if (!before) return std::unexpected(before.error());
  auto none_when_empty = [](std::string text) {
    return text.empty() ? std::nullopt : std::optional(std::move(text));
  };
  auto changed =
      change_terminal_state(service, *workspace_id, *surface, [&](TerminalSurfaceState& state) {
        if (title) state.title = none_when_empty(*title);
        if (reported_cwd) state.reported_cwd = none_when_empty(*reported_cwd);
      });
  if (!changed) return std::unexpected(changed.error());
  auto after = terminal_surface_state(service, *workspace_id, *surface);
  if (!after) return std::unexpected(after.error());

  if (before->title != after->title || before->reported_cwd != after->reported_cwd) {
    if (auto saved = service.persist_workspace(*workspace_id); !saved) {
      // Answered as an error, so the texts go back unless another update replaced them.
      (void)change_terminal_state(service, *workspace_id, *surface,
                                  [&](TerminalSurfaceState& state) {
                                    if (state.title == after->title) state.title = before->title;
                                    if (state.reported_cwd == after->reported_cwd) {
                                      state.reported_cwd = before->reported_cwd;
                                    }
                                  });
      return std::unexpected(saved.error());
    }
  }
  const std::string id = core::surface_handle(*surface);
  for (auto& info : list_terminals(service)) {
    if (info.id == id) return std::move(info);
  }
  return std::unexpected("terminal surface not found: " + surface->to_string());
}

Result<std::string> validate_terminal_metadata(std::string_view text, std::size_t limit) {
  const std::string_view trimmed = text::trim_whitespace(text);
  if (text::count_chars(trimmed) > limit) {
    return std::unexpected("terminal metadata exceeds " + std::to_string(limit) +
                           " character limit");
  }
  if (has_control_character(trimmed)) {
    return std::unexpected("terminal metadata contains control characters");
  }
  return std::string(trimmed);
}

Result<void> mark_terminal_surface_exited(CoreService& service, const text::Uuid& workspace,
                                          const text::Uuid& surface) {
  return change_terminal_state(service, workspace, surface, [](TerminalSurfaceState& state) {
    state.status = TerminalLifecycleStatus::Exited;
    state.exit_code = 0;
    state.error.reset();
    state.restart_requested = false;
  });
}

Result<void> set_terminal_surface_size(CoreService& service, const text::Uuid& workspace,
                                       const text::Uuid& surface, std::uint16_t cols,
                                       std::uint16_t rows) {
  return change_terminal_state(service, workspace, surface, [&](TerminalSurfaceState& state) {
    // Read under the workspaces' lock: resizes of one terminal are carried out in order, but
    // what follows them runs side by side, and the last to store must leave the last size.
    const auto live = service.terminals().session_info(surface);
    state.cols = live ? live->cols : cols;
    state.rows = live ? live->rows : rows;
  });
}

Result<void> mark_terminal_surface_restarting(CoreService& service, const text::Uuid& workspace,
                                              const text::Uuid& surface) {
  return change_terminal_state(service, workspace, surface, [](TerminalSurfaceState& state) {
    state.status = TerminalLifecycleStatus::Starting;
    state.exit_code.reset();
    state.error.reset();
    if (state.restart_count != UINT32_MAX) ++state.restart_count;
    state.restored_after_restart = false;
    state.restart_requested = true;
  });
}

}  // namespace zelk::core
