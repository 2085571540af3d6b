#include "cloud_device/link.h"

#include <spdlog/spdlog.h>

#include <memory>

#include "agent/context.h"
#include "cloud_device/approvals.h"
#include "cloud_device/cloud_api.h"
#include "cloud_device/identity.h"
#include "cloud_device/report.h"
#include "cloud_device/task_run.h"
#include "runtime/logging.h"
#include "runtime/task_pool.h"

namespace zelk::cloud_device {
namespace {

auto link_log() {
  return runtime::logger("zelk_host::cloud_device");
}

bool link_busy(CloudDeviceContext& ctx) {
  return ctx.device->has_running_tasks() || needs_you(*ctx.agent->state);
}

void cloud_heartbeat_loop(CloudDeviceContext ctx, runtime::CancellationToken stop) {
  const LinkTimings& timings = ctx.device->timings;
  while (!stop.cancelled()) {
    const bool busy = link_busy(ctx);
    (void)send_device_heartbeat(ctx);
    if (stop.wait_for(busy ? timings.heartbeat_busy : timings.heartbeat_idle)) break;
  }
  // The loop ends only by the stop, which already cleared link_running; clearing it here
  // could turn off a link started again since.
}

void cloud_link_loop(CloudDeviceContext ctx, runtime::CancellationToken stop) {
  const LinkTimings& timings = ctx.device->timings;
  int reauth_repeats = 0;
  while (!stop.cancelled()) {
    auto polled = poll_cloud_device_once(ctx, stop);
    if (stop.cancelled()) break;
    if (!polled) {
      if (polled.error() == kReauth) {
        // A cloud that keeps refusing the fresh secret must not get a storm of registrations.
        ++reauth_repeats;
        link_log()->warn("cloud device reauth");
        if (stop.wait_for(reauth_pause(timings, reauth_repeats))) break;
        continue;
      }
      reauth_repeats = 0;
      ctx.device->set_last_error(polled.error());
      if (stop.wait_for(timings.poll_error_pause)) break;
      continue;
    }
    reauth_repeats = 0;
    apply_cloud_approvals(ctx, polled->decisions);
    if (polled->task) run_cloud_device_task(ctx, *polled->task);
  }
}

}  // namespace

std::chrono::milliseconds reauth_pause(const LinkTimings& timings, int repeats) {
  auto pause = timings.reauth_first_pause;
  for (int i = 1; i < repeats && pause < timings.reauth_max_pause; ++i) pause *= 2;
  return std::min(pause, timings.reauth_max_pause);
}

std::expected<void, std::string> start_cloud_link(CloudDeviceContext& ctx) {
  CloudDeviceState& device = *ctx.device;
  const auto starting = device.hold_link_start();
  if (!device.enabled.exchange(true)) write_cloud_device_enabled(device.folder, true);
  if (!load_membership_token(*ctx.agent->state)) return std::unexpected(std::string(kSignInFirst));
  if (device.link_running.load()) {
    (void)send_device_heartbeat(ctx);
    return {};
  }
  if (auto registered = register_cloud_device(ctx, false); !registered) return registered;
  stop_cloud_link(device);
  runtime::CancellationToken stop;
  device.swap_stop_signal(stop);
  device.link_running.store(true);
  // The host's stop ends the link too, even one a late resume started after the input ended.
  auto host_stop = std::make_shared<runtime::CancelRegistration>(
      ctx.agent->state->host_stop.on_cancel([stop] { stop.cancel(); }));
  auto& pool = runtime::shared_pool();
  pool.spawn([ctx, stop, host_stop] { cloud_heartbeat_loop(ctx, stop); });
  pool.spawn([ctx, stop, host_stop] { cloud_link_loop(ctx, stop); });
  (void)send_device_heartbeat(ctx);
  return {};
}

// A stop does not wait for a start under way: the host's stop must not wait out a
// registration.
bool stop_cloud_link(CloudDeviceState& device) {
  if (auto signal = device.swap_stop_signal(std::nullopt)) signal->cancel();
  return device.link_running.exchange(false);
}

nlohmann::json start_cloud_link_on_resume(CloudDeviceContext& ctx) {
  CloudDeviceState& device = *ctx.device;
  if (device.enabled.load() && !device.link_running.load() &&
      load_membership_token(*ctx.agent->state)) {
    if (auto started = start_cloud_link(ctx); !started) {
      device.set_last_error(started.error());
      link_log()->warn("cloud_device resume_if_enabled failed e={}", started.error());
    }
  }
  return cloud_device_status(*ctx.agent->state, device);
}

}  // namespace zelk::cloud_device
