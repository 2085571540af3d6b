#include "automations/tick.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <thread>

#include "automations/cards.h"
#include "automations/daemon_files.h"
#include "automations/due.h"
#include "platform/folder_lock.h"
#include "runtime/files.h"
#include "runtime/logging.h"

namespace zelk::automations {

std::expected<std::uint64_t, std::string> daemon_tick(Instant now) {
  const auto dir = daemon_state_dir();
  // The lock needs the folder; creating it early changes nothing the tick would not create.
  if (auto made = runtime::create_private_dirs(dir); !made) return std::unexpected(made.error());
  auto lock = platform::lock_folder(dir);
  if (!lock) return std::unexpected(lock.error());

  const auto workspaces =
      read_registry(dir / kRegistryFile).value_or(std::vector<RegisteredWorkspace>{});
  DefinitionsByRoot definitions;
  for (const auto& w : workspaces) definitions[w.root] = load_workspace_automations(w.root);
  const auto check =
      find_due_automations(workspaces, definitions, load_fire_state(dir / kFireStateFile), now);

  const auto spool = dir / kSpoolFolder;
  if (auto made = runtime::create_private_dirs(spool); !made) return std::unexpected(made.error());
  for (const auto& due : check.due) {
    if (auto written = write_spool_card(spool, build_automation_card(due, now)); !written) {
      return std::unexpected(written.error());
    }
  }
  if (auto saved = write_fire_state(dir / kFireStateFile, check.last_fired); !saved) {
    return std::unexpected(saved.error());
  }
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
  std::abort();  // the loop above never ends
}

}  // namespace zelk::automations
