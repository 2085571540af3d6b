/*
 * Connects the cloud-device commands to the router and schedules the link's resume on the task
 * pool, each closure keeping its own copy of the context.
 */
#include "cloud_device/commands.h"

#include <spdlog/spdlog.h>

#include "cloud_device/dispatcher.h"
#include "cloud_device/link.h"
#include "runtime/logging.h"
#include "runtime/task_pool.h"

namespace zelk::cloud_device {

void register_commands(protocol::Router& router, CloudDeviceContext ctx) {
  router.modules.attach("cloud_device", cloud_device_command_names(),
                        [ctx](std::string_view cmd, const nlohmann::json& args) mutable {
                          return dispatch_cloud_device_command(cmd, args, ctx);
                        });
}

void resume_link_after_start(CloudDeviceContext ctx, runtime::CancellationToken cancel) {
  runtime::shared_pool().spawn([ctx, cancel]() mutable {
    // Waits out the delay on the pool, not on the caller's thread; a cancel during it ends the
    // task before the link is touched.
    if (cancel.wait_for(ctx.device->timings.resume_delay)) return;
    const auto report = start_cloud_link_on_resume(ctx);
    runtime::logger("zelk_host")
        ->info("cloud_device resume_if_enabled enabled={} link={}", report.value("enabled", false),
               report.value("linkRunning", false));
  });
}

}  // namespace zelk::cloud_device
