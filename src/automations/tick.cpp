/*
 * Carries out one daemon tick and the loop that repeats it. A tick loads the registry, the
 * definitions and the fire state, finds what is due, and passes the resulting cards through
 * staging, recording and publishing. A failing step ends the tick with its error, which the loop
 * logs before waiting for the next one.
 */
#include "automations/tick.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <thread>

#include "automations/cards.h"
#include "automations/daemon_files.h"
#include "automations/due.h"
#include "automations/spool_staging.h"
#include "platform/folder_lock.h"
#include "runtime/files.h"
#include "runtime/logging.h"

namespace zelk::automations {
namespace {
constexpr std::string_view kStopped = "stopped between steps";
}  // namespace

std::expected<std::uint64_t, std::string> daemon_tick(Instant now, const TickSeam& seam) {
  // Without a hook every step goes on.
  const auto go_on = [&](TickStep step) { return !seam.go_on || seam.go_on(step); };
  const auto dir = daemon_state_dir();
  // The lock needs the folder; creating it early changes nothing the tick would not create.
  if (auto made = runtime::create_private_dirs(dir); !made) return std::unexpected(made.error());
  // Taken before the fire state is read: two ticks reading the same last fires would both card the
  // same occurrence.
  auto lock = platform::lock_folder(dir);
  if (!lock) return std::unexpected(lock.error());

  const auto workspaces =
      read_registry(dir / kRegistryFile).value_or(std::vector<RegisteredWorkspace>{});
  DefinitionsByRoot definitions;
  for (const auto& w : workspaces) definitions[w.root] = load_workspace_automations(w.root);
  const FireState fired = load_fire_state(dir / kFireStateFile);
  const auto check = find_due_automations(workspaces, definitions, fired.last_fired, now);

  const auto spool = dir / kSpoolFolder;
  if (auto made = runtime::create_private_dirs(spool); !made) return std::unexpected(made.error());
  // Has to come before any staging, since settling deletes every staged card the old state does
  // not name, and before the save below, which replaces the old list of ids.
  if (auto settled = settle_staged_cards(spool, fired.staged); !settled) {
    return std::unexpected(settled.error());
  }
  FireState next{check.last_fired, {}};
  for (const auto& due : check.due) {
    const ProposedAction card = build_automation_card(due, now);
    if (auto staged = stage_spool_card(spool, card); !staged) {
      return std::unexpected(staged.error());
    }
    next.staged.push_back(card.id);
    if (!go_on(TickStep::CardStaged)) return std::unexpected(std::string(kStopped));
  }
  // The turning point of the tick. A death before this save leaves the old last fires, so the
  // occurrences come due again; after it, the next tick publishes what is still staged. With three
  // cards and a death after the first move, it finds and moves the other two.
  if (auto saved = write_fire_state(dir / kFireStateFile, next); !saved) {
    return std::unexpected(saved.error());
  }
  if (!go_on(TickStep::FireStateSaved)) return std::unexpected(std::string(kStopped));
  for (const auto& id : next.staged) {
    if (auto published = publish_staged_card(spool, id); !published) {
      return std::unexpected(published.error());
    }
    if (!go_on(TickStep::CardPublished)) return std::unexpected(std::string(kStopped));
  }
  remove_empty_staging(spool);
  // Written last, so a tick that failed earlier does not renew the heartbeat.
  const Heartbeat heartbeat{static_cast<std::uint32_t>(::getpid()), std::string(kDaemonVersion),
                            format_tick_time(now), workspaces.size(), check.runnable_automations};
  if (auto saved = write_heartbeat(dir / kHeartbeatFile, heartbeat); !saved) {
    return std::unexpected(saved.error());
  }
  return check.due.size();
}

void run_daemon_loop(const DaemonLoopHooks& hooks) {
  auto log = runtime::logger("zelk_host::daemon");
  log->info("zelkd start version={}", kDaemonVersion);
  // The period is waited after the tick's work, so the distance between two starts is the period
  // plus the time the tick took.
  do {
    if (auto ticked = daemon_tick(hooks.now()); !ticked) {
      log->warn("zelkd tick failed e={}", ticked.error());
    }
  } while (hooks.wait(kDaemonTickPeriod));
}

void run_daemon_loop() {
  run_daemon_loop(DaemonLoopHooks{[](std::chrono::milliseconds period) {
                                    std::this_thread::sleep_for(period);
                                    return true;
                                  },
                                  [] { return text::now_utc(); }});
  // Returning from a [[noreturn]] function would be undefined behaviour.
  std::abort();  // the loop above never ends
}

}  // namespace zelk::automations
