#pragma once
// HostOutput: the one writer of the host's standard output. Responses, events, the
// reader's answers to unreadable lines and log lines all leave through it, each line
// whole, in one write, flushed before the next writer starts.
#include <string_view>

#include "protocol/event_sink.h"

namespace zelk::host {

class HostOutput : public protocol::EventSink {
 public:
  void write_line(std::string_view line) override;
};

}  // namespace zelk::host
