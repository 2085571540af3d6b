/*
 * Gives the sink's other calls plain fallbacks built on write_line, so a sink need only implement
 * that one.
 */
#include "protocol/event_sink.h"

#include <nlohmann/json.hpp>
#include <string>

#include "protocol/wire.h"

namespace zelk::protocol {

void EventSink::write_line_parts(std::span<const std::string_view> parts) {
  std::string line;
  for (std::string_view part : parts) line += part;
  write_line(line);
}

void EventSink::write_lines(std::string_view lines) {
  // "a\nb\n" gives "a" and "b" with no empty line after them, and a last line lacking its newline
  // is still written.
  for (std::size_t start = 0, end; start < lines.size(); start = end + 1) {
    end = lines.find('\n', start);
    if (end == std::string_view::npos) end = lines.size();
    write_line(lines.substr(start, end - start));
  }
}

bool EventSink::has_room(std::size_t) const {
  return false;
}

void EventSink::hand_line_over(std::string_view line) {
  write_line(line);
}

void emit_event(EventSink& sink, std::string_view name, const nlohmann::json& payload) {
  sink.write_line(serialize_host_event(name, payload));
}

}  // namespace zelk::protocol
