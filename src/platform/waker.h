#pragma once
// Wakes a thread blocked in poll from another thread (an eventfd the sleeper polls).
#include "platform/unique_fd.h"

namespace zelk::platform {

class Waker {
 public:
  Waker();
  void wake() const;
  void drain() const;                   // clears pending wake-ups; called by the waiting thread
  int fd() const { return fd_.get(); }  // not open when no eventfd could be made
  // The errno value that kept the eventfd from being made (near the open-file limit), else
  // 0. A waker that failed wakes nobody, so whoever relies on it must not start.
  int error() const { return error_; }

 private:
  UniqueFd fd_;
  int error_ = 0;
};

}  // namespace zelk::platform
