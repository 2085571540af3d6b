#pragma once
// Where protocol lines go. The host gives every subsystem one of these so that a library
// below the host can emit events without knowing how the lines reach the front end.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace zelk::protocol {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Writes one whole protocol line, given without its "\n"; lines never interleave.
  virtual void write_line(std::string_view line) = 0;
};

// Writes one event line: {"event":<name>,"payload":<payload>}.
void emit_event(EventSink& sink, std::string_view name, const nlohmann::json& payload);

}  // namespace zelk::protocol
