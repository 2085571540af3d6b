#pragma once
// Wakes a thread blocked in poll from another thread (an eventfd the sleeper polls).
#include <memory>

#include "platform/unique_fd.h"
#include "runtime/cancellation.h"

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

// A waker that fires with a cancellation token, for a thread that polls while the token may
// fire. The token may outlive the wait: the registration ends with this object.
class CancelWaker {
 public:
  explicit CancelWaker(const runtime::CancellationToken* cancel);
  // The descriptor to poll beside the work's own; -1 without a token (or an eventfd).
  int fd() const { return waker_ ? waker_->fd() : -1; }

 private:
  std::shared_ptr<Waker> waker_;
  runtime::CancelRegistration registration_;
};

}  // namespace zelk::platform
