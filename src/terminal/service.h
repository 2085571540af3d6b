#pragma once
// TerminalService: the live terminal sessions of the host, one per terminal surface,
// keyed by the surface's UUID, and the broadcast of their output and exit events.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal/error.h"
#include "terminal/events.h"
#include "terminal/hooks.h"
#include "terminal/scrollback.h"
#include "terminal/session.h"
#include "terminal/session_info.h"
#include "terminal/spawn.h"
#include "text/uuid.h"

namespace zelk::terminal {

// How long a write or resize waits for its session to take it. A shell that never reads
// its input (a program running in the foreground that ignores it) would otherwise leave the
// request unanswered for as long as it runs; past this the request fails while the bytes stay
// queued, in order, for when the shell reads again.
inline constexpr std::chrono::milliseconds kReplyWait{30'000};

class TerminalService {
 public:
  // `scrollback_limit` 0 is kept as 1. `max_queued_input` bounds each session's queued writes
  // (terminal/session.h).
  explicit TerminalService(std::size_t scrollback_limit,
                           std::chrono::milliseconds reply_wait = kReplyWait,
                           std::size_t max_queued_input = kMaxQueuedInput);
  // Stops every session (each sends its Exit event), then closes the event broadcast.
  ~TerminalService();
  TerminalService(const TerminalService&) = delete;
  TerminalService& operator=(const TerminalService&) = delete;

  std::size_t scrollback_limit() const { return scrollback_limit_; }

  // A receiver that sees only events sent after this call (capacity 512; a receiver that
  // falls further behind is told how many outputs it lost, but still gets every exit).
  TerminalEventReceiver subscribe_events();
  // A receiver of the exit events alone, sent after this call: it never lags and loses
  // none, however much output the sessions send meanwhile.
  TerminalEventReceiver subscribe_exits();

  // Starts a shell for the surface and registers its session. A surface that already
  // has a session fails with Internal "terminal surface already exists: <uuid>".
  std::expected<SessionInfo, ConptyError> spawn_session(const text::Uuid& surface,
                                                        const SpawnRequest& request);
  // The same, with the scrollback seeded from a saved one; `seed_truncated` marks a seed
  // that had already lost its beginning.
  std::expected<SessionInfo, ConptyError> spawn_session_with_scrollback(const text::Uuid& surface,
                                                                        const SpawnRequest& request,
                                                                        std::string_view seed,
                                                                        bool seed_truncated);

  bool session_exists(const text::Uuid& surface) const;
  std::expected<SessionHandle, ConptyError> get_session(const text::Uuid& surface) const;
  std::optional<SessionInfo> session_info(const text::Uuid& surface) const;
  std::vector<std::pair<text::Uuid, SessionInfo>> list_sessions() const;
  // Sets running false, exit_code and error (both replaced) on the surface's session when it
  // is still the session `session_id` names; false otherwise.
  bool update_session_info(const text::Uuid& surface, const text::Uuid& session_id,
                           std::optional<std::int32_t> exit_code, std::optional<std::string> error);

  // Sends the bytes unchanged to the shell's input, taking their place in the session's order
  // at once (session.h) and never waiting: the answer at once when the shell took every byte
  // or the write cannot be made, else a Later of it. A write not taken within the reply wait
  // is answered Internal "terminal write timed out; the input stays queued"; one past the
  // queue's bound is refused at once (session.h).
  runtime::NowOrLater<WriteAnswer> write_session_now(const text::Uuid& surface,
                                                     std::string_view bytes);
  // The same for a resize: true when the terminal was resized, false when it already had
  // that size. It is carried out behind earlier writes, so it is bounded by the reply wait too.
  runtime::NowOrLater<ResizeAnswer> resize_session_now(const text::Uuid& surface,
                                                       std::uint16_t cols, std::uint16_t rows);
  // write_session_now and resize_session_now, waiting for the answer.
  WriteAnswer write_session(const text::Uuid& surface, std::string_view bytes);
  ResizeAnswer resize_session(const text::Uuid& surface, std::uint16_t cols, std::uint16_t rows);

  std::expected<ScrollbackChunk, ConptyError> read_scrollback_range(
      const text::Uuid& surface, std::optional<std::uint64_t> start,
      std::optional<std::uint64_t> max_bytes) const;
  std::expected<ScrollbackChunk, ConptyError> read_scrollback_tail(const text::Uuid& surface,
                                                                   std::uint64_t max_bytes) const;

  // Removes the session, ends its shell and every process it started, and waits for its
  // actor. True when a session was found and stopped (also when its shell had just ended by
  // itself), false when there was none.
  std::expected<bool, ConptyError> stop_session(const text::Uuid& surface);

  // Called on a session's own thread right after each output event it sent (AfterOutput):
  // set once, before the first session starts.
  void set_after_output(std::function<void(std::size_t bytes)> fn);

  // Test seam; set before the sessions it should see are started.
  void set_hooks(TerminalHooks hooks);

  // Asks every session to end as a stop does, without waiting: writes and resizes still
  // queued are answered with their dropped error. For the end of the
  // front end's input, so that a shell that does not read cannot hold up the shutdown.
  void end_all_sessions();

 private:
  std::optional<SessionHandle> lookup(const text::Uuid& surface) const;
  std::shared_ptr<const TerminalHooks> hooks() const;

  const std::size_t scrollback_limit_;
  const std::chrono::milliseconds reply_wait_;
  const std::size_t max_queued_input_;
  TerminalEvents events_;
  mutable std::shared_mutex sessions_mutex_;
  std::map<text::Uuid, SessionHandle> sessions_;
  const std::shared_ptr<AfterOutput> after_output_ = std::make_shared<AfterOutput>();
  mutable std::mutex hooks_mutex_;
  std::shared_ptr<const TerminalHooks> hooks_;
};

std::shared_ptr<TerminalService> new_terminal_service(std::size_t scrollback_limit);
std::shared_ptr<TerminalService> default_terminal_service();  // 1 MiB per session

}  // namespace zelk::terminal
