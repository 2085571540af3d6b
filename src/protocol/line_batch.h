#pragma once
// A sink that holds the lines given to it until they are handed on together: a stream that
// has several events ready writes them in one go rather than a call each.
#include <string>
#include <string_view>

#include "protocol/event_sink.h"

namespace zelk::protocol {

class LineBatch : public EventSink {
 public:
  void write_line(std::string_view line) override {
    held_.append(line);
    held_.push_back('\n');
  }

  // Hands every held line to `to`, in order, and holds none after.
  void flush_to(EventSink& to) {
    if (held_.empty()) return;
    to.write_lines(held_);
    held_.clear();
  }

 private:
  std::string held_;
};

}  // namespace zelk::protocol
