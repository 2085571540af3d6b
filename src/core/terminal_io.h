#pragma once
// Exchanging data with a running terminal: input to its shell, its output read back by
// absolute offsets, and the broadcast of its output and exit events.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/service.h"
#include "runtime/later.h"
#include "terminal/events.h"
#include "terminal/records.h"

namespace zelk::core {

// Sends the bytes to the surface's shell unchanged (no line ending added). Errors: the
// handle's parse error, "Session not found: <uuid>", "Internal error: terminal session has
// exited" and the session's own write failure.
Result<void> write_terminal_input(CoreService& service, std::string_view surface_handle,
                                  std::string_view bytes);

// write_terminal_input for the thread that reads requests, which never waits: the write takes
// its place in the terminal's order at once (terminal/session.h); its answer is there at once
// when the shell took the bytes (or the write failed), else later. The answers are
// write_terminal_input's.
runtime::NowOrLater<Result<void>> write_terminal_input_now(CoreService& service,
                                                           std::string_view surface_handle,
                                                           std::string_view bytes);

// The surface's output from `offset` (none: the oldest byte still kept), at most `limit`
// bytes and never more than 256 KiB. An offset before the kept window reads from its start
// and is marked truncated; one beyond the end reads nothing at the end. `surface` in the
// answer is the handle exactly as given.
Result<terminal::TerminalReadChunk> read_terminal_output(CoreService& service,
                                                         std::string_view surface_handle,
                                                         std::optional<std::uint64_t> offset,
                                                         std::optional<std::uint64_t> limit);

// A new receiver of every terminal's output and exit events, from this moment on.
terminal::TerminalEventReceiver subscribe_terminal_events(CoreService& service);

}  // namespace zelk::core
