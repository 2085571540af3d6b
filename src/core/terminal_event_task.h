#pragma once
// A thread that takes every terminal event from its own receiver and hands it on, one at a
// time and in the order of the broadcast, until the terminal service's channel closes.
#include <atomic>
#include <chrono>
#include <cstddef>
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

  // Events a sender's turn takes at most: its own and what came just before it. Few, so
  // that their lines fit in the room the output said it has.
  static constexpr std::size_t kSenderBatch = 4;

  // What a sender's turn (hand_on_now) asks. Without both, senders hand nothing on.
  struct SenderTurn {
    // Whether what a turn hands on (a few events' lines) can leave without waiting: a
    // sender's thread must never be held up by a front end that does not read.
    std::function<bool()> may_start;
    // Whether what was handed on is held for a flood to gather (a hold is due), so that
    // only the task's thread may let it go.
    std::function<bool()> holding;
  };

  TerminalEventTask(terminal::TerminalEventReceiver receiver, OnEvent on_event, OnLag on_lag,
                    OnIdle on_idle = {}, HoldFor hold_for = {}, Pause pause = {},
                    SenderTurn sender = {});
  // finish(0): stops soon after the event in hand, without waiting for the channel's end.
  ~TerminalEventTask();
  TerminalEventTask(const TerminalEventTask&) = delete;
  TerminalEventTask& operator=(const TerminalEventTask&) = delete;

  // Waits until the channel has closed and every event still held was handed on, but no
  // longer than `grace`; then the thread stops and is joined.
  void finish(std::chrono::milliseconds grace);

  // For a sender, right after it sent: hands on the next few events waiting, from the
  // calling thread, unless the task's thread is at it, the output has no room for them or
  // a hold is due, and never waits. A keystroke's echo then leaves without a wake-up of the
  // task's thread in between. Does nothing once the task has finished. Safe to call after
  // the task is gone.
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
