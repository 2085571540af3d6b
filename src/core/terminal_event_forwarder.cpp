#include "core/terminal_event_forwarder.h"

#include <spdlog/logger.h>

#include <nlohmann/json.hpp>

#include "core/handles.h"
#include "core/service.h"
#include "core/terminal_io.h"
#include "runtime/logging.h"
#include "text/base64.h"

namespace zelk::core {

nlohmann::json terminal_output_payload(const terminal::OutputEvent& event) {
  return nlohmann::json{
      {"surface", core::surface_handle(event.surface_id)},
      {"data_base64", text::base64_encode(event.data ? *event.data : std::string())},
      {"offset", event.offset},
      {"next_offset", event.next_offset()},
  };
}

nlohmann::json terminal_exit_payload(const terminal::ExitEvent& event) {
  return nlohmann::json{
      {"surface", core::surface_handle(event.surface_id)},
      {"exit_code", event.exit_code ? nlohmann::json(*event.exit_code) : nlohmann::json(nullptr)},
      {"error", event.error ? nlohmann::json(*event.error) : nlohmann::json(nullptr)},
      {"expected", event.expected},
  };
}

const std::string& terminal_output_line(const terminal::OutputEvent& event, std::string& line) {
  // Written by hand rather than through a JSON value: a busy terminal sends hundreds of
  // 44 KiB lines a second, and building, dumping and freeing a JSON tree for each costs
  // more than the pseudo terminal itself. Base64 and handles need no escaping; the member
  // order is the sorted one a JSON map writes.
  static constexpr std::string_view kHead =
      R"({"event":"terminal-output","payload":{"data_base64":")";
  const std::string encoded = text::base64_encode(event.data ? *event.data : std::string());
  line.clear();
  line.reserve(kHead.size() + encoded.size() + 120);
  line += kHead;
  line += encoded;
  line += R"(","next_offset":)";
  line += std::to_string(event.next_offset());
  line += R"(,"offset":)";
  line += std::to_string(event.offset);
  line += R"(,"surface":")";
  line += core::surface_handle(event.surface_id);
  line += R"("}})";
  return line;
}

std::unique_ptr<TerminalEventTask> start_terminal_event_forwarder(
    CoreService& service, std::shared_ptr<protocol::EventSink> output) {
  // One line buffer for the forwarder's thread, kept across events.
  auto line = std::make_shared<std::string>();
  auto on_event = [output, line](const terminal::TerminalEvent& event) {
    if (const auto* out = std::get_if<terminal::OutputEvent>(&event)) {
      output->write_line(terminal_output_line(*out, *line));
    } else {
      protocol::emit_event(*output, "terminal-exit",
                           terminal_exit_payload(std::get<terminal::ExitEvent>(event)));
    }
  };
  auto on_lag = [](std::uint64_t skipped) {
    runtime::logger("zelk_host")->warn("terminal event forwarder lagged skipped={}", skipped);
  };
  return std::make_unique<core::TerminalEventTask>(core::subscribe_terminal_events(service),
                                                   std::move(on_event), std::move(on_lag));
}

}  // namespace zelk::core
