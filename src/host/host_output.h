#pragma once
// HostOutput: the writer of protocol lines (responses and events). Every line is written
// whole, with its "\n", in one write and flushed before the next writer starts.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace zelk::host {

class HostOutput {
 public:
  virtual ~HostOutput() = default;
  virtual void write_line(std::string_view line);
};

// Writes one event line: {"event":<name>,"payload":<payload>}.
void emit_event(HostOutput& out, std::string_view name, const nlohmann::json& payload);

}  // namespace zelk::host
