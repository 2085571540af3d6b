#pragma once
// One tick of the daemon, run by the daemon process once a minute and by the foreground host
// in its place; and the daemon loop.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "automations/schedule.h"

namespace zelk::automations {

// The steps after which a tick can be stopped as if its process died there (tests).
enum class TickStep { CardStaged, FireStateSaved, CardPublished };
struct TickSeam {
  // Told after each step; answering false ends the tick there, leaving the files as they are.
  std::function<bool(TickStep)> go_on;
};

// Settles what a dead tick left, stages the cards, saves the fire state that records them,
// moves them into the spool, then writes the heartbeat (automations/spool_staging.h): one
// occurrence gives one card whenever a process dies. Ticks of every process are serialised
// on the daemon folder, so two ticks never card one occurrence twice. Answers the number of
// cards written, or the failing write's error text.
std::expected<std::uint64_t, std::string> daemon_tick(Instant now, const TickSeam& seam = {});

inline constexpr std::chrono::seconds kDaemonTickPeriod{60};

struct DaemonLoopHooks {
  // Waits between ticks; answers false to end the loop (only tests do).
  std::function<bool(std::chrono::milliseconds)> wait;
  std::function<Instant()> now;
};

// Logs "zelkd start", ticks at once and then after every wait; a failed tick is logged.
void run_daemon_loop(const DaemonLoopHooks& hooks);
// The daemon process: never returns.
[[noreturn]] void run_daemon_loop();

}  // namespace zelk::automations
