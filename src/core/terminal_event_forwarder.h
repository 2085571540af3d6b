#pragma once
// The terminal event forwarder: every terminal's output and exit, as "terminal-output" and
// "terminal-exit" event lines for the front end, in the order the terminals reported them.
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

#include "core/terminal_event_task.h"
#include "protocol/event_sink.h"
#include "terminal/events.h"

namespace zelk::core {

class CoreService;

// {"data_base64","next_offset","offset","surface"} for output;
// {"error","exit_code","expected","surface"} for an exit.
nlohmann::json terminal_output_payload(const terminal::OutputEvent& event);
nlohmann::json terminal_exit_payload(const terminal::ExitEvent& event);

// The whole "terminal-output" event line, the same text emit_event would write for
// terminal_output_payload, built in `line` (whose storage is reused) and answered.
const std::string& terminal_output_line(const terminal::OutputEvent& event, std::string& line);
// The same for `data` found at `offset` of the surface's output.
const std::string& terminal_output_line(const text::Uuid& surface, std::uint64_t offset,
                                        std::string_view data, std::string& line);
// The same for the bytes of `parts` taken as one run.
const std::string& terminal_output_line(const text::Uuid& surface, std::uint64_t offset,
                                        std::span<const std::string_view> parts, std::string& line);

// Starts the forwarder on its own thread, subscribed from this call on. A front end that
// reads too slowly loses output: each gap is logged once with how many events were
// skipped, and the forwarder carries on with recent output; it never loses an exit.
// Chunks of one surface that are waiting together, each following on from the one before,
// leave as one event; while a terminal floods, its output gathers for a moment so that
// its events are few and large. It ends with the terminal service's channel.
std::unique_ptr<TerminalEventTask> start_terminal_event_forwarder(
    CoreService& service, std::shared_ptr<protocol::EventSink> output);
// The same on a receiver of the caller's; `pause` stands in for the flood's wait in tests.
std::unique_ptr<TerminalEventTask> start_terminal_event_forwarder(
    terminal::TerminalEventReceiver events, std::shared_ptr<protocol::EventSink> output,
    TerminalEventTask::Pause pause = {});

}  // namespace zelk::core
