/*
 * Forwards each sink call unchanged to the free functions of the runtime's output writer, adding
 * no state of its own, so all HostOutput objects share one output.
 */
#include "host/host_output.h"

#include "runtime/stdout_writer.h"

namespace zelk::host {

void HostOutput::write_line(std::string_view line) {
  runtime::write_line(line);
}

void HostOutput::write_line_parts(std::span<const std::string_view> parts) {
  runtime::write_line_parts(parts);
}

void HostOutput::write_lines(std::string_view lines) {
  runtime::write_lines(lines);
}

void HostOutput::hand_line_over(std::string_view line) {
  runtime::hand_line_over(line);
}

bool HostOutput::has_room(std::size_t bytes) const {
  return runtime::output_has_room(bytes);
}

}  // namespace zelk::host
