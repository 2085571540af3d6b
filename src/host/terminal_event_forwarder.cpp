/*
 * Carries terminal events from the core service to the front end as protocol events. A task
 * subscribed to the service calls back for each event; the callback builds the matching JSON
 * payload and emits it on the shared output. Skipped events are only logged, not sent again.
 */
#include "host/terminal_event_forwarder.h"

#include <spdlog/logger.h>

#include <nlohmann/json.hpp>

#include "core/handles.h"
#include "core/service.h"
#include "core/terminal_io.h"
#include "runtime/logging.h"
#include "text/base64.h"

namespace zelk::host {

nlohmann::json terminal_output_payload(const terminal::OutputEvent& event) {
  // Base64 keeps arbitrary terminal bytes intact in JSON, even when a chunk ends inside a UTF-8
  // character; "hi" travels as "aGk=". A null data pointer is sent as an empty string.
  return nlohmann::json{
      {"surface", core::surface_handle(event.surface_id)},
      {"data_base64", text::base64_encode(event.data ? *event.data : std::string())},
      {"offset", event.offset},
      {"next_offset", event.next_offset()},
  };
}

// A missing exit code is sent as null, which keeps it distinct from exit code 0.
nlohmann::json terminal_exit_payload(const terminal::ExitEvent& event) {
  return nlohmann::json{
      {"surface", core::surface_handle(event.surface_id)},
      {"exit_code", event.exit_code ? nlohmann::json(*event.exit_code) : nlohmann::json(nullptr)},
      {"error", event.error ? nlohmann::json(*event.error) : nlohmann::json(nullptr)},
      {"expected", event.expected},
  };
}

std::unique_ptr<core::TerminalEventTask> start_terminal_event_forwarder(
    core::CoreService& service, std::shared_ptr<HostOutput> output) {
  // Captures the shared pointer by value, so the output lives as long as the callback does.
  auto on_event = [output](const terminal::TerminalEvent& event) {
    if (const auto* out = std::get_if<terminal::OutputEvent>(&event)) {
      emit_event(*output, "terminal-output", terminal_output_payload(*out));
    } else {
      // Whatever is not output must be an exit: std::get throws on another alternative, so a new
      // event kind needs its own branch.
      emit_event(*output, "terminal-exit",
                 terminal_exit_payload(std::get<terminal::ExitEvent>(event)));
    }
  };
  auto on_lag = [](std::uint64_t skipped) {
    runtime::logger("zelk_host")->warn("terminal event forwarder lagged skipped={}", skipped);
  };
  return std::make_unique<core::TerminalEventTask>(core::subscribe_terminal_events(service),
                                                   std::move(on_event), std::move(on_lag));
}

}  // namespace zelk::host
