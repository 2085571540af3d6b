#pragma once
// An event sink that keeps every line written to it, for tests of what reaches the front end.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/event_sink.h"

namespace zelk::testing {

class CapturedLines : public protocol::EventSink {
 public:
  void write_line(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace zelk::testing
