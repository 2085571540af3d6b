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

 private:
  UniqueFd fd_;
};

}  // namespace zelk::platform
