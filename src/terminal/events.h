#pragma once
// What a terminal session broadcasts: its output and its end.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "runtime/broadcast.h"
#include "text/uuid.h"

namespace zelk::terminal {

inline constexpr std::size_t kEventCapacity = 512;

struct OutputEvent {
  text::Uuid surface_id;
  std::shared_ptr<const std::string>
      data;                  // the bytes as read, at most 32 KiB; shared by every receiver
  std::uint64_t offset = 0;  // absolute offset of data's first byte

  std::uint64_t next_offset() const;  // offset + data size, saturating
};

struct ExitEvent {
  text::Uuid surface_id;
  // Which start of the surface's shell ended: a late exit of a shell that a restart has
  // already replaced must not be taken for its successor's.
  text::Uuid session_id;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> error;
  bool expected = false;  // true when the host stopped the session
};

using TerminalEvent = std::variant<OutputEvent, ExitEvent>;
using TerminalEvents = runtime::Broadcast<TerminalEvent>;
using TerminalEventReceiver = TerminalEvents::Receiver;

// Output may be skipped by a receiver that falls behind; an exit never is.
inline bool is_exit_event(const TerminalEvent& event) {
  return std::holds_alternative<ExitEvent>(event);
}

// Told on a session's own thread right after it sent an output event of `bytes` bytes. Set
// once, at start-up, for every session of a service (TerminalService::set_after_output).
class AfterOutput {
 public:
  // A second call is ignored: sessions already running may be calling the first.
  void set(std::function<void(std::size_t bytes)> fn) {
    std::lock_guard lock(setting_);
    if (set_.load(std::memory_order_relaxed)) return;
    fn_ = std::move(fn);
    set_.store(true, std::memory_order_release);
  }
  void operator()(std::size_t bytes) const {
    if (set_.load(std::memory_order_acquire)) fn_(bytes);
  }

 private:
  std::mutex setting_;
  std::function<void(std::size_t)> fn_;
  std::atomic<bool> set_{false};
};

// The channel every session of one service sends on: `capacity` events in the ring, each
// exit kept until every receiver has had it.
inline TerminalEvents new_terminal_events(std::size_t capacity = kEventCapacity) {
  return TerminalEvents(capacity, &is_exit_event);
}

}  // namespace zelk::terminal
