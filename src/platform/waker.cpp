/*
 * Waking adds one to an eventfd counter and a drain reads it back to zero, so wake-ups before a
 * drain merge into one.
 */
#include "platform/waker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zelk::platform {

Waker::Waker() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!fd_.open()) error_ = errno;
}

void Waker::wake() const {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
}

void Waker::drain() const {
  std::uint64_t value;
  [[maybe_unused]] auto n = ::read(fd_.get(), &value, sizeof value);
}

CancelWaker::CancelWaker(const runtime::CancellationToken* cancel) {
  if (!cancel) return;
  waker_ = std::make_shared<Waker>();
  // Held weakly, so a callback that runs late does not keep the waker alive.
  registration_ = cancel->on_cancel([weak = std::weak_ptr<Waker>(waker_)] {
    if (auto w = weak.lock()) w->wake();
  });
}

}  // namespace zelk::platform
