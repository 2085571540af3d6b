#pragma once
// CloudDeviceState: what the link to the maker's cloud keeps for the life of the process,
// built at start-up from the `cloud-device` folder of the data folder. Each field has its own
// lock, held only to copy or assign; the two flags are atomics.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "runtime/cancellation.h"

namespace zelk::agent {
struct AgentContext;
}

namespace zelk::cloud_device {

// The link's waits. Tests shorten them through ZELK_CLOUD_DEVICE_WAIT_MS (a cap).
struct LinkTimings {
  std::chrono::milliseconds heartbeat_idle{4000};
  std::chrono::milliseconds heartbeat_busy{2000};
  std::chrono::milliseconds poll_error_pause{2000};
  std::chrono::milliseconds reauth_first_pause{2000};
  std::chrono::milliseconds reauth_max_pause{60000};
  std::chrono::milliseconds terminal_settle{700};
  std::chrono::milliseconds resume_delay{800};
};
LinkTimings timings_from_environment();

class CloudDeviceState {
 public:
  CloudDeviceState(std::filesystem::path folder, bool enabled, LinkTimings timings = {});
  CloudDeviceState(const CloudDeviceState&) = delete;
  CloudDeviceState& operator=(const CloudDeviceState&) = delete;

  const std::filesystem::path folder;
  const LinkTimings timings;

  std::optional<std::string> last_error() const;
  void set_last_error(std::optional<std::string> error);
  std::optional<std::string> last_heartbeat_at() const;
  void set_last_heartbeat_at(std::string at);
  // The name the cloud knows; the default display name until a registration names it.
  std::string device_name() const;
  void set_device_name(std::string name);

  // False when the id already runs: a task delivered twice runs once.
  bool begin_task(const std::string& id);
  void end_task(const std::string& id);
  bool has_running_tasks() const;

  // Puts `signal` in place of the stop signal held and answers the one it replaced.
  std::optional<runtime::CancellationToken> swap_stop_signal(
      std::optional<runtime::CancellationToken> signal);

  // Starts of the link take turns: two at once (the resume after the host's start and a
  // command, say) would each register the device and could each leave loops polling.
  std::unique_lock<std::mutex> hold_link_start() { return std::unique_lock(link_start_); }

  std::atomic<bool> enabled;
  std::atomic<bool> link_running{false};

 private:
  std::mutex link_start_;
  mutable std::mutex error_mutex_;
  std::optional<std::string> last_error_;
  mutable std::mutex heartbeat_mutex_;
  std::optional<std::string> last_heartbeat_at_;
  mutable std::mutex name_mutex_;
  std::string device_name_;
  mutable std::mutex tasks_mutex_;
  std::set<std::string> running_tasks_;
  std::mutex stop_mutex_;
  std::optional<runtime::CancellationToken> stop_signal_;
};

// Builds the state from `data_dir`/cloud-device (created when missing), reading its flag file.
std::shared_ptr<CloudDeviceState> read_cloud_device_enabled(const std::filesystem::path& data_dir,
                                                            LinkTimings timings = {});

// What every operation of the link needs: the agent side (core, host state, events, the turn
// engine) and the device state.
struct CloudDeviceContext {
  std::shared_ptr<agent::AgentContext> agent;
  std::shared_ptr<CloudDeviceState> device;
};

}  // namespace zelk::cloud_device
