#pragma once
// A thread that takes every terminal event from its own receiver and hands it on, one at a
// time and in the order of the broadcast, until the terminal service's channel closes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "terminal/events.h"

namespace zelk::core {

class TerminalEventTask {
 public:
  using OnEvent = std::function<void(const terminal::TerminalEvent&)>;
  // The receiver fell behind and lost `skipped` events; the next one handed on is the
  // oldest still held.
  using OnLag = std::function<void(std::uint64_t skipped)>;
  // Everything that was waiting has been handed on: the thread is about to wait for more.
  using OnIdle = std::function<void()>;
  // Asked when nothing is waiting, before on_idle: how long to let events gather before
  // looking again (zero: go idle now). Meanwhile the thread waits only for an exit (an item
  // the channel keeps), so a flood of output wakes nobody while the last output of a
  // terminal that ends leaves at once; each item is still handed on in order.
  using HoldFor = std::function<std::chrono::microseconds()>;
  // Stands in for that wait during a hold: a seam for tests, which can send events in it.
  using Pause = std::function<void(std::chrono::microseconds)>;

  // What a sender's turn (hand_on_now) asks; without it, senders hand nothing on. True when
  // the turn may take one event and let it go at once: nothing is held for a flood to
  // gather, and the output has room for the event's line, so that a sender's thread is
  // never held up by a front end that does not read.
  using SenderMayHandOn = std::function<bool()>;

  TerminalEventTask(terminal::TerminalEventReceiver receiver, OnEvent on_event, OnLag on_lag,
                    OnIdle on_idle = {}, HoldFor hold_for = {}, Pause pause = {},
                    SenderMayHandOn sender_may_hand_on = {});
  // finish(0): stops soon after the event in hand, without waiting for the channel's end.
  ~TerminalEventTask();
  TerminalEventTask(const TerminalEventTask&) = delete;
  TerminalEventTask& operator=(const TerminalEventTask&) = delete;

  // Waits until the channel has closed and every event still held was handed on, but no
  // longer than `grace`; then the thread stops and is joined.
  void finish(std::chrono::milliseconds grace);

  // For a sender, right after it sent: hands on the oldest event waiting (its own, unless
  // the task's thread is behind) from the calling thread and lets it go, unless the thread
  // is at it or the sender may not (SenderMayHandOn), and never waits. A keystroke's echo
  // then leaves without a wake-up of the task's thread in between; the thread is left
  // nothing to finish. Does nothing once the task has finished. Safe to call after the
  // task is gone.
  std::function<void()> hand_on_now() const;

 private:
  struct Turn;
  void run();
  bool past_deadline() const;

  std::shared_ptr<Turn> turn_;
  HoldFor hold_for_;
  Pause pause_;
  // steady_clock ticks after which the thread stops; the maximum until finish is called.
  std::atomic<std::int64_t> deadline_;
  std::thread thread_;
};

}  // namespace zelk::core
