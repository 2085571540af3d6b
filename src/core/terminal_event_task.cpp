#include "core/terminal_event_task.h"

#include <limits>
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

TerminalEventTask::TerminalEventTask(terminal::TerminalEventReceiver receiver, OnEvent on_event,
                                     OnLag on_lag, OnIdle on_idle, HoldFor hold_for, Pause pause)
    : on_event_(std::move(on_event)),
      on_lag_(std::move(on_lag)),
      on_idle_(std::move(on_idle)),
      hold_for_(std::move(hold_for)),
      pause_(std::move(pause)),
      deadline_(std::numeric_limits<std::int64_t>::max()) {
  thread_ = std::thread([this, rx = std::move(receiver)]() mutable { run(std::move(rx)); });
}

TerminalEventTask::~TerminalEventTask() {
  finish(std::chrono::milliseconds(0));
}

void TerminalEventTask::finish(std::chrono::milliseconds grace) {
  if (!thread_.joinable()) return;
  deadline_ = (Clock::now() + grace).time_since_epoch().count();
  thread_.join();
}

bool TerminalEventTask::past_deadline() const {
  return Clock::now().time_since_epoch().count() >= deadline_.load();
}

void TerminalEventTask::run(terminal::TerminalEventReceiver receiver) {
  runtime::name_this_thread("zelk-term-event");
  std::vector<terminal::TerminalEvents::Item> batch;
  batch.reserve(kBatch);
  // The thread lives as long as its service and frees whole bursts of events.
  std::uint64_t releases_seen = 0;
  auto idle = [this, &releases_seen] {
    if (on_idle_) on_idle_();
    runtime::return_thread_cache_after_quiet_release(releases_seen);
  };
  for (;;) {
    batch.clear();
    // Whatever is already waiting first; the idle call comes only before a real wait.
    if (!receiver.recv_many_for(batch, kBatch, std::chrono::seconds(0))) {
      const auto hold = hold_for_ ? hold_for_() : std::chrono::microseconds(0);
      if (hold.count() > 0 && !past_deadline()) {
        if (pause_) {
          pause_(hold);
        } else {
          receiver.wait_for_kept(hold);
        }
        continue;
      }
      idle();
      receiver.recv_many_for(batch, kBatch, kStopCheck);
    }
    for (auto& item : batch) {
      if (std::holds_alternative<runtime::Closed>(item)) return idle();
      if (auto* lag = std::get_if<runtime::Lagged>(&item)) {
        on_lag_(lag->missed);
      } else {
        on_event_(std::get<terminal::TerminalEvent>(item));
      }
    }
    if (past_deadline()) return idle();
  }
}

}  // namespace zelk::core
