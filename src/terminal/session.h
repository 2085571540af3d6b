#pragma once
// One terminal session: an actor thread that drives the shell's pseudo terminal, and the
// handle through which everything else talks to it.
//
// Order. Writes and resizes to one terminal take effect in the order the host read them. Each
// takes its place in the session's one queue on the thread that reads its request, at the
// moment it is read, and the actor carries the queue out from its front. A write that finds the
// queue empty goes straight into the terminal from that thread (a keystroke needs no hand-off);
// what the terminal does not take at once is queued in its place. Only the wait for an answer
// moves: nothing holds a thread for it. A queued command is answered, through its Later, when
// the actor has carried it out, when its time-out passes (a write then stays queued and still
// goes in, in its turn), or when the session ends ("terminal write response dropped").
//
// Bound. The queued writes hold at most kMaxQueuedInput bytes. A write that would pass it is
// refused whole before any of its bytes goes in, and so is every later write until the queue
// has drained: what did not reach the program is exactly the refused writes, and what was
// accepted still goes in, in order. The check is a count under the queue's lock, so the
// reading thread never waits for room and no second queue is needed.
#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/later.h"
#include "terminal/error.h"
#include "terminal/events.h"
#include "terminal/hooks.h"
#include "terminal/scrollback.h"
#include "terminal/session_info.h"
#include "terminal/spawn.h"
#include "text/uuid.h"

namespace zelk::terminal {

inline constexpr std::size_t kOutputChunkBytes = 32768;
// The most bytes a terminal's queued writes may hold: a paste into a program that reads
// nothing, or a front end that writes on, is refused past it instead of filling memory.
inline constexpr std::size_t kMaxQueuedInput = 16 << 20;

// A write's answer. Its errors are Internal: the write's I/O error ("I/O error: ..."),
// "terminal session has exited", "terminal write response dropped" (the session ended while it
// was queued), "terminal write timed out; the input stays queued" and, past the bound,
// "terminal is not reading its input; writes are refused until the queued input has gone in".
using WriteAnswer = std::expected<void, ConptyError>;
// A resize's: true when resized, false when the terminal had that size already; errors as a
// write's, with "resize" for "write" and "terminal resize timed out behind queued input".
using ResizeAnswer = std::expected<bool, ConptyError>;

struct SessionShared;

// Cheap to copy; every copy shares the one session.
class SessionHandle {
 public:
  SessionHandle() = default;

  // Takes the write's place in the session's order without ever waiting: the answer at once
  // when the terminal took every byte (or the write cannot be made), else a Later answered as
  // the header says, with the time-out `wait` from now.
  runtime::NowOrLater<WriteAnswer> write(std::string_view bytes,
                                         std::chrono::milliseconds wait) const;
  // The same for a resize, which the actor always carries out.
  runtime::NowOrLater<ResizeAnswer> resize(std::uint16_t cols, std::uint16_t rows,
                                           std::chrono::milliseconds wait) const;

  // Asks the actor to end the session, answering what is queued with its dropped error. The
  // future is ready once the end is recorded, or broken when the session ended by itself
  // meanwhile; none when it had ended already.
  std::optional<std::future<void>> stop() const;

  // Asks the actor to end the session as a stop does, without a reply.
  void request_shutdown() const;

  SessionInfo info() const;
  // Marks the session not running with the given exit code and error.
  void set_exit(std::optional<std::int32_t> exit_code, std::optional<std::string> error) const;

  ScrollbackChunk read_range(std::optional<std::uint64_t> start,
                             std::optional<std::uint64_t> max_bytes) const;
  ScrollbackChunk read_tail(std::uint64_t max_bytes) const;

  // The errno value that kept the session's wake-up descriptor from being made, else 0.
  // Such a session could never be told to stop, so it must not be started.
  int wake_error() const;

  // Starts the actor thread (once).
  void start() const;
  // Waits for the actor thread to finish. The first caller joins it; others return at once.
  // Answers the description of the failure when the actor ended by an exception.
  std::optional<std::string> join() const;

  explicit operator bool() const { return shared_ != nullptr; }

 private:
  friend SessionHandle create_session_actor(const text::Uuid&, PtySession, TerminalEvents,
                                            std::size_t, std::string_view, bool,
                                            std::shared_ptr<const TerminalHooks>,
                                            std::shared_ptr<const AfterOutput>, std::size_t);
  std::shared_ptr<SessionShared> shared_;
};

// Builds the session's scrollback (seeded) and its actor around a started shell; the actor
// thread runs once start() is called. A handle whose actor never started ends the shell
// when its last copy goes.
SessionHandle create_session_actor(const text::Uuid& surface_id, PtySession session,
                                   TerminalEvents events, std::size_t scrollback_limit,
                                   std::string_view seed, bool seed_truncated,
                                   std::shared_ptr<const TerminalHooks> hooks = nullptr,
                                   std::shared_ptr<const AfterOutput> after_output = nullptr,
                                   std::size_t max_queued_input = kMaxQueuedInput);

}  // namespace zelk::terminal
