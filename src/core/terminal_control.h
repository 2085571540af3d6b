#pragma once
// Changing a terminal that exists: resizing it, killing its shell, restarting the shell
// with the old output in front, and the title and folder its shell reported.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/service.h"
#include "runtime/later.h"
#include "terminal/records.h"

namespace zelk::core {

inline constexpr std::uint16_t kMinTerminalCols = 20;
inline constexpr std::uint16_t kMinTerminalRows = 8;
inline constexpr std::size_t kTitleLimit = 512;
inline constexpr std::size_t kReportedCwdLimit = 4096;

// Zero answers "terminal cols and rows must be greater than zero" (before the handle is
// read); smaller sizes are raised to 20 x 8. True when the terminal changed size, false
// when it already had it. A change is stored on the surface and saved once the resizing
// has paused.
Result<bool> resize_terminal(CoreService& service, std::string_view surface_handle,
                             std::uint16_t cols, std::uint16_t rows);
// resize_terminal for the thread that reads requests, which never waits: the resize takes its
// place in the terminal's order at once (terminal/session.h), and what follows the terminal's
// answer (storing the size) runs on a request task. The answers are resize_terminal's.
runtime::NowOrLater<Result<bool>> resize_terminal_now(const std::shared_ptr<CoreService>& service,
                                                      std::string_view surface_handle,
                                                      std::uint16_t cols, std::uint16_t rows);

// Ends the surface's shell and everything it started. The surface stays, marked Exited
// with `restart_requested` false so nothing brings it back by itself. False when it had no
// session.
Result<bool> destroy_surface(CoreService& service, std::string_view surface_handle);

// Starts the surface's shell again, its last output in front of the new session's. Restarts
// of one surface run one after the other; a shell whose workspace was closed while it
// started is stopped again.
Result<terminal::TerminalSessionInfo> restart_terminal(CoreService& service,
                                                       std::string_view surface_handle);

// Sets or clears (when it trims to nothing) the title and the folder the shell reported;
// a missing argument leaves its field alone. Answers the terminal's record.
Result<terminal::TerminalSessionInfo> update_terminal_metadata(
    CoreService& service, std::string_view surface_handle, std::optional<std::string> title,
    std::optional<std::string> reported_cwd);

// The text trimmed, when it has at most `limit` characters and no control character
// (tab allowed).
Result<std::string> validate_terminal_metadata(std::string_view text, std::size_t limit);

// Changes of the stored terminal state, in memory only; the callers save. The size stored is
// the one the surface's session has at that moment, or the given one without a session.
Result<void> mark_terminal_surface_exited(CoreService& service, const text::Uuid& workspace,
                                          const text::Uuid& surface);
Result<void> set_terminal_surface_size(CoreService& service, const text::Uuid& workspace,
                                       const text::Uuid& surface, std::uint16_t cols,
                                       std::uint16_t rows);
Result<void> mark_terminal_surface_restarting(CoreService& service, const text::Uuid& workspace,
                                              const text::Uuid& surface);

}  // namespace zelk::core
