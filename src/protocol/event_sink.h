#pragma once
// Where protocol lines go. The host gives every subsystem one of these so that a library
// below the host can emit events without knowing how the lines reach the front end.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>

namespace zelk::protocol {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Writes one whole protocol line, given without its "\n"; lines never interleave.
  virtual void write_line(std::string_view line) = 0;
  // One line given in pieces, written as write_line writes them joined. A sink that can
  // write the pieces as they are spares a large answer the copy into one string.
  virtual void write_line_parts(std::span<const std::string_view> parts);
  // Several whole lines, each ending in "\n", written in order as write_line writes them one
  // by one. A sink that can write them together spares a burst of lines a call per line.
  virtual void write_lines(std::string_view lines);
  // Whether lines of `bytes` in all, written now, would be taken without holding up their
  // writer. A thread that must not wait (a terminal's own) writes only then; a sink that
  // cannot tell answers false.
  virtual bool has_room(std::size_t bytes) const;
  // Writes the line as write_line does, for a thread that must never wait and a line that
  // must not be dropped (the answer of decided work): where it cannot leave at once, a thread
  // of the sink's own writes it. A sink that never holds up its writer simply writes it.
  virtual void hand_line_over(std::string_view line);
};

// Writes one event line: {"event":<name>,"payload":<payload>}.
void emit_event(EventSink& sink, std::string_view name, const nlohmann::json& payload);

}  // namespace zelk::protocol
