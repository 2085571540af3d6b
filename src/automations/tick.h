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

// Cards, then the fire state, then the heartbeat. Ticks of every process are serialised on
// the daemon folder, so two ticks never card one occurrence twice. Answers the number of
// cards written, or the failing write's error text.
std::expected<std::uint64_t, std::string> daemon_tick(Instant now);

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
