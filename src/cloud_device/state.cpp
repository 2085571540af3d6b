/*
 * Builds the device state at start-up and guards the fields that change later.
 * read_cloud_device_enabled prepares the folder, reads the flag file and constructs the state with
 * the timings it is given. The getters return copies made under the lock, so no caller holds a
 * reference into guarded data. begin_task and end_task share one set of ids: a task that began
 * must be ended, or its id stays refused and has_running_tasks stays true.
 */
#include "cloud_device/state.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "cloud_device/identity.h"
#include "runtime/files.h"

namespace zelk::cloud_device {

LinkTimings timings_from_environment() {
  LinkTimings timings;
  const char* env = std::getenv("ZELK_CLOUD_DEVICE_WAIT_MS");
  if (!env) return timings;
  char* end = nullptr;
  const long long value = std::strtoll(env, &end, 10);
  // No digits, trailing text or a negative number leave the defaults: "abc", "12ms" and "-5" all
  // end here.
  if (end == env || *end != '\0' || value < 0) return timings;
  // A cap: it can only shorten the waits.
  const std::chrono::milliseconds cap(value);
  // With a cap of 1000, heartbeat_idle falls from 4000 to 1000 while terminal_settle stays at 700.
  for (auto* wait : {&timings.heartbeat_idle, &timings.heartbeat_busy, &timings.poll_error_pause,
                     &timings.reauth_first_pause, &timings.reauth_max_pause,
                     &timings.terminal_settle, &timings.resume_delay}) {
    *wait = std::min(*wait, cap);
  }
  return timings;
}

CloudDeviceState::CloudDeviceState(std::filesystem::path folder_path, bool enabled_flag,
                                   LinkTimings link_timings)
    : folder(std::move(folder_path)),
      timings(link_timings),
      enabled(enabled_flag),
      device_name_(device_display_name()) {}

std::optional<std::string> CloudDeviceState::last_error() const {
  std::lock_guard lock(error_mutex_);
  return last_error_;
}

void CloudDeviceState::set_last_error(std::optional<std::string> error) {
  std::lock_guard lock(error_mutex_);
  last_error_ = std::move(error);
}

std::optional<std::string> CloudDeviceState::last_heartbeat_at() const {
  std::lock_guard lock(heartbeat_mutex_);
  return last_heartbeat_at_;
}

void CloudDeviceState::set_last_heartbeat_at(std::string at) {
  std::lock_guard lock(heartbeat_mutex_);
  last_heartbeat_at_ = std::move(at);
}

std::string CloudDeviceState::device_name() const {
  std::lock_guard lock(name_mutex_);
  return device_name_;
}

void CloudDeviceState::set_device_name(std::string name) {
  std::lock_guard lock(name_mutex_);
  device_name_ = std::move(name);
}

bool CloudDeviceState::begin_task(const std::string& id) {
  std::lock_guard lock(tasks_mutex_);
  // The test and the insertion are one step under the lock, so two threads cannot both start the
  // same id.
  return running_tasks_.insert(id).second;
}

void CloudDeviceState::end_task(const std::string& id) {
  std::lock_guard lock(tasks_mutex_);
  running_tasks_.erase(id);
}

bool CloudDeviceState::has_running_tasks() const {
  std::lock_guard lock(tasks_mutex_);
  return !running_tasks_.empty();
}

std::optional<runtime::CancellationToken> CloudDeviceState::swap_stop_signal(
    std::optional<runtime::CancellationToken> signal) {
  std::lock_guard lock(stop_mutex_);
  // After the swap the parameter holds the old signal, so each replaced signal goes to exactly one
  // caller. Passing none takes the signal out and leaves nothing held.
  std::swap(stop_signal_, signal);
  return signal;
}

std::shared_ptr<CloudDeviceState> read_cloud_device_enabled(const std::filesystem::path& data_dir,
                                                            LinkTimings timings) {
  const auto folder = data_dir / "cloud-device";
  // Private like the rest of the data folder; an older host left it and its files open to
  // every user, so they are tightened here. Failures leave the link to work as before.
  (void)runtime::create_private_dirs(folder);
  (void)runtime::restrict_dir_to_owner(folder);
  for (auto name : {kIdFile, kEnabledFile}) (void)runtime::restrict_file_to_owner(folder / name);
  // Without a readable flag the link starts disabled; parse_enabled_flag sees only text that was
  // really read.
  const auto flag = read_trimmed_file(folder / kEnabledFile);
  return std::make_shared<CloudDeviceState>(folder, flag && parse_enabled_flag(*flag), timings);
}

}  // namespace zelk::cloud_device
