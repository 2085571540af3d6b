#pragma once
// HostOutput: the one writer of the host's standard output. Responses, events, the
// reader's answers to unreadable lines and log lines all leave through it, each line
// whole and never interleaved, by the output writer's own thread; lines ready together leave
// in one write.
#include <string_view>

#include "protocol/event_sink.h"

namespace zelk::host {

class HostOutput : public protocol::EventSink {
 public:
  void write_line(std::string_view line) override;
  void write_line_parts(std::span<const std::string_view> parts) override;
  void write_lines(std::string_view lines) override;
  bool has_room(std::size_t bytes) const override;
  void hand_line_over(std::string_view line) override;
};

}  // namespace zelk::host
