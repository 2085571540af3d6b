#pragma once
// One terminal session: an actor thread that drives the shell's pseudo terminal (only a
// write that finds nothing queued before it goes in from the caller's thread), and the
// handle through which everything else talks to it.
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "terminal/events.h"
#include "terminal/hooks.h"
#include "terminal/scrollback.h"
#include "terminal/session_info.h"
#include "terminal/spawn.h"
#include "text/uuid.h"

namespace zelk::terminal {

inline constexpr std::size_t kCommandCapacity = 64;
inline constexpr std::size_t kOutputChunkBytes = 32768;

// Each command carries its own one-shot reply slot. A slot released without an answer
// (the actor ended first) shows as std::future_errc::broken_promise on its future.
struct WriteCommand {
  std::string bytes;
  std::promise<std::expected<void, std::string>> reply;  // error: "I/O error: ..."
};
struct ResizeCommand {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::promise<std::expected<bool, std::string>> reply;  // true: resized; false: size unchanged
};
struct StopCommand {
  std::promise<std::expected<void, std::string>> reply;
};
using SessionCommand = std::variant<WriteCommand, ResizeCommand, StopCommand>;

struct SessionShared;

// What a write that may not wait did (SessionHandle::write_now).
struct ImmediateWrite {
  enum class Status {
    Written,  // the terminal took every byte
    Queued,   // it took some or none; the rest waits for the actor, answered on `rest`
    NotNow,   // nothing was written: commands are queued before it, or the actor is starting
    Failed,   // the write failed; `error` is "I/O error: ..."
    Ended,    // the session has ended
  };
  Status status = Status::NotNow;
  std::string error;
  std::future<std::expected<void, std::string>> rest;
};

// Cheap to copy; every copy shares the one session.
class SessionHandle {
 public:
  SessionHandle() = default;

  // Queues a command for the actor (waits while 64 are queued). False when the actor
  // has ended; the command is then dropped.
  bool send(SessionCommand command) const;

  // Writes `bytes` from the calling thread without ever waiting, when no command is queued
  // before them: a keystroke then reaches the shell without a hand-off to the actor. What
  // the terminal does not take at once is queued as a write command, in its place.
  ImmediateWrite write_now(std::string_view bytes) const;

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
                                            std::shared_ptr<const AfterOutput>);
  std::shared_ptr<SessionShared> shared_;
};

// Builds the session's scrollback (seeded) and its actor around a started shell; the actor
// thread runs once start() is called. A handle whose actor never started ends the shell
// when its last copy goes.
SessionHandle create_session_actor(const text::Uuid& surface_id, PtySession session,
                                   TerminalEvents events, std::size_t scrollback_limit,
                                   std::string_view seed, bool seed_truncated,
                                   std::shared_ptr<const TerminalHooks> hooks = nullptr,
                                   std::shared_ptr<const AfterOutput> after_output = nullptr);

}  // namespace zelk::terminal
