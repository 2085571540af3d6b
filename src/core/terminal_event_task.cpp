#include "core/terminal_event_task.h"

#include <limits>
#include <mutex>
#include <variant>
#include <vector>

#include "runtime/allocator.h"
#include "runtime/thread_name.h"

namespace zelk::core {
namespace {

using Clock = std::chrono::steady_clock;

// How often an idle thread looks whether it was told to stop. A stop normally comes with
// the channel's end, which wakes the thread at once; this only bounds the other case.
constexpr std::chrono::milliseconds kStopCheck{200};
// Events taken from the channel under one lock.
constexpr std::size_t kBatch = 64;

}  // namespace

// The receiver and what is done with its events. Whoever holds `mutex` hands on: the task's
// thread, or a sender (hand_on_now), so each event is still handed on once and in order.
struct TerminalEventTask::Turn {
  Turn(terminal::TerminalEventReceiver rx, OnEvent event, OnLag lag, OnIdle idle,
       SenderMayHandOn sender_may)
      : receiver(std::move(rx)),
        on_event(std::move(event)),
        on_lag(std::move(lag)),
        on_idle(std::move(idle)),
        sender_may_hand_on(std::move(sender_may)) {
    batch.reserve(kBatch);
  }

  enum class Taken { Some, None, Closed };

  // Hands on one batch of up to `max` events waiting, without waiting for more.
  Taken hand_on_batch_locked(std::size_t max = kBatch) {
    batch.clear();
    if (!receiver.recv_many_for(batch, max, std::chrono::seconds(0))) return Taken::None;
    for (auto& item : batch) {
      if (std::holds_alternative<runtime::Closed>(item)) return Taken::Closed;
      if (auto* lag = std::get_if<runtime::Lagged>(&item)) {
        on_lag(lag->missed);
      } else {
        on_event(std::get<terminal::TerminalEvent>(item));
      }
    }
    return Taken::Some;
  }

  void idle_locked() {
    if (on_idle) on_idle();
  }

  std::mutex mutex;
  terminal::TerminalEventReceiver receiver;
  OnEvent on_event;
  OnLag on_lag;
  OnIdle on_idle;
  SenderMayHandOn sender_may_hand_on;
  std::vector<terminal::TerminalEvents::Item> batch;
  bool ended = false;  // the thread has stopped: nobody hands on any more
};

TerminalEventTask::TerminalEventTask(terminal::TerminalEventReceiver receiver, OnEvent on_event,
                                     OnLag on_lag, OnIdle on_idle, HoldFor hold_for, Pause pause,
                                     SenderMayHandOn sender_may_hand_on)
    : turn_(std::make_shared<Turn>(std::move(receiver), std::move(on_event), std::move(on_lag),
                                   std::move(on_idle), std::move(sender_may_hand_on))),
      hold_for_(std::move(hold_for)),
      pause_(std::move(pause)),
      deadline_(std::numeric_limits<std::int64_t>::max()) {
  thread_ = std::thread([this] { run(); });
}

TerminalEventTask::~TerminalEventTask() {
  finish(std::chrono::milliseconds(0));
}

void TerminalEventTask::finish(std::chrono::milliseconds grace) {
  if (!thread_.joinable()) return;
  deadline_ = (Clock::now() + grace).time_since_epoch().count();
  thread_.join();
}

std::function<void()> TerminalEventTask::hand_on_now() const {
  return [turn = turn_] {
    std::unique_lock lock(turn->mutex, std::try_to_lock);
    if (!lock || turn->ended) return;  // the thread is at it, or gone
    if (!turn->sender_may_hand_on || !turn->sender_may_hand_on()) return;
    // One event, let go at once: a sender is back to its own work soon, and the thread,
    // woken by the send, takes whatever follows. Nothing is left in hand for the thread,
    // which may be waiting for the next event rather than for a hold to end.
    if (turn->hand_on_batch_locked(1) == Turn::Taken::Closed) return;
    turn->idle_locked();
  };
}

bool TerminalEventTask::past_deadline() const {
  return Clock::now().time_since_epoch().count() >= deadline_.load();
}

void TerminalEventTask::run() {
  runtime::name_this_thread("zelk-term-event");
  Turn& turn = *turn_;
  // The thread lives as long as its service and frees whole bursts of events.
  std::uint64_t releases_seen = 0;
  std::unique_lock lock(turn.mutex);
  auto stop = [&] {
    turn.idle_locked();
    turn.ended = true;
    lock.unlock();
    runtime::return_thread_cache_after_quiet_release(releases_seen);
  };
  for (;;) {
    const Turn::Taken taken = turn.hand_on_batch_locked();
    if (taken == Turn::Taken::Closed || past_deadline()) return stop();
    if (taken == Turn::Taken::Some) continue;
    // Nothing is waiting. A hold lets a flood gather; meanwhile only an exit wakes us.
    const auto hold = hold_for_ ? hold_for_() : std::chrono::microseconds(0);
    if (hold.count() > 0) {
      lock.unlock();
      if (pause_) {
        pause_(hold);
      } else {
        turn.receiver.wait_for_kept(hold);
      }
      lock.lock();
      continue;
    }
    turn.idle_locked();
    lock.unlock();
    runtime::return_thread_cache_after_quiet_release(releases_seen);
    turn.receiver.wait_ready_for(kStopCheck);
    lock.lock();
  }
}

}  // namespace zelk::core
