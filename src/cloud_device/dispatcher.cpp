/*
 * Maps command names to handlers and turns their results into protocol answers. One table drives
 * both the dispatch and the list of names given to the router, so the two can't drift apart. The
 * handlers share the device state in the context, and those that change the link or the
 * registration answer with the status read afterwards, so the caller sees the effect.
 */
#include "cloud_device/dispatcher.h"

#include <array>

#include "agent/context.h"
#include "cloud_device/approvals.h"
#include "cloud_device/cloud_api.h"
#include "cloud_device/identity.h"
#include "cloud_device/link.h"
#include "cloud_device/report.h"
#include "cloud_device/task_run.h"

namespace zelk::cloud_device {
namespace {

using Json = nlohmann::json;
using Handler = protocol::Answer (*)(const Json& args, CloudDeviceContext& ctx);

protocol::Answer status_of(CloudDeviceContext& ctx) {
  return cloud_device_status(*ctx.agent->state, *ctx.device);
}

protocol::Answer error_of(std::string text) {
  return std::unexpected(protocol::Error(std::move(text)));
}

protocol::Answer stop_link(const Json&, CloudDeviceContext& ctx) {
  stop_cloud_link(*ctx.device);
  return status_of(ctx);
}

protocol::Answer start_link(const Json&, CloudDeviceContext& ctx) {
  if (auto started = start_cloud_link(ctx); !started) return error_of(started.error());
  return status_of(ctx);
}

protocol::Answer status(const Json&, CloudDeviceContext& ctx) {
  return status_of(ctx);
}

protocol::Answer resume(const Json&, CloudDeviceContext& ctx) {
  // Answers the resume's own report instead of the usual status.
  return start_cloud_link_on_resume(ctx);
}

protocol::Answer register_device(const Json&, CloudDeviceContext& ctx) {
  // Without forced rotation, a stored secret is kept unless the device id has to change.
  if (auto registered = register_cloud_device(ctx, false); !registered) {
    return error_of(registered.error());
  }
  return status_of(ctx);
}

protocol::Answer pair_code(const Json&, CloudDeviceContext& ctx) {
  auto paired = request_pair_code(ctx);
  if (!paired) return error_of(paired.error());
  return std::move(*paired);
}

// A failed heartbeat is not an error of the command: the result is dropped and the status is
// answered either way.
protocol::Answer heartbeat(const Json&, CloudDeviceContext& ctx) {
  (void)send_device_heartbeat(ctx);
  return status_of(ctx);
}

// Runs one poll in the foreground, without a cancellation token, so it may take as long as the
// poll's time-out. Decisions are applied before the task is started, and both are then echoed to
// the caller, with null for no task.
protocol::Answer poll_once(const Json&, CloudDeviceContext& ctx) {
  auto polled = poll_cloud_device_once(ctx);
  if (!polled) return error_of(polled.error());
  apply_cloud_approvals(ctx, polled->decisions);
  if (polled->task) run_cloud_device_task(ctx, *polled->task);
  return Json{{"decisions", polled->decisions},
              {"task", polled->task ? write_cloud_task(*polled->task) : Json(nullptr)}};
}

protocol::Answer set_enabled(const Json& args, CloudDeviceContext& ctx) {
  // A missing flag or one of another type, such as the string "true", is refused before anything
  // is stored or changed.
  if (!args.is_object() || !args.contains("enabled") || !args["enabled"].is_boolean()) {
    return error_of("enabled bool required");
  }
  const bool enabled = args["enabled"].get<bool>();
  // Written to the device folder first, then to the flag in memory, and only then is the link
  // started or stopped, so both already hold the new choice by that time.
  write_cloud_device_enabled(ctx.device->folder, enabled);
  ctx.device->enabled.exchange(enabled);
  if (enabled) {
    (void)start_cloud_link(ctx);  // signed out still enables: the next start tries again
  } else {
    stop_cloud_link(*ctx.device);
  }
  return status_of(ctx);
}

struct Command {
  std::string_view mobile_name;
  std::string_view cloud_name;
  Handler handler;
};

// Each row gives one handler two names that behave alike. A new command needs only a row here and
// the array's size raised.
constexpr std::array<Command, 9> kCommands = {{
    {"mobile_link_stop", "cloud_device_stop_link", stop_link},
    {"mobile_link_start", "cloud_device_start_link", start_link},
    {"mobile_link_status", "cloud_device_status", status},
    {"mobile_link_resume", "cloud_device_resume_if_enabled", resume},
    {"mobile_link_register", "cloud_device_register", register_device},
    {"mobile_link_pair_code", "cloud_device_pair_code", pair_code},
    {"mobile_link_heartbeat", "cloud_device_heartbeat", heartbeat},
    {"mobile_link_poll_once", "cloud_device_poll_once", poll_once},
    {"mobile_link_set_enabled", "cloud_device_set_enabled", set_enabled},
}};

}  // namespace

// No value means that the name is not one of this module's commands, which differs from a command
// that ran and answered an error.
std::optional<protocol::Answer> dispatch_cloud_device_command(std::string_view cmd,
                                                              const Json& args,
                                                              CloudDeviceContext& ctx) {
  for (const auto& command : kCommands) {
    if (cmd == command.mobile_name || cmd == command.cloud_name) {
      return command.handler(args, ctx);
    }
  }
  return std::nullopt;
}

// Gives both names of each row, so the nine rows yield 18 names.
std::vector<std::string> cloud_device_command_names() {
  std::vector<std::string> names;
  for (const auto& command : kCommands) {
    names.emplace_back(command.mobile_name);
    names.emplace_back(command.cloud_name);
  }
  return names;
}

}  // namespace zelk::cloud_device
