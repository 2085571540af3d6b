#include "runtime/cancellation.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace zelk::runtime {

// std::stop_callback gives the exact rules wanted here: run once, at once when already
// stopped, and a removal that waits for a callback running on another thread.
struct CancelRegistration::Callback {
  Callback(const std::stop_token& token, std::function<void()> fn)
      : registered(token, std::move(fn)) {}
  std::stop_callback<std::function<void()>> registered;
};

CancelRegistration::CancelRegistration() = default;
CancelRegistration::CancelRegistration(CancelRegistration&&) noexcept = default;
CancelRegistration& CancelRegistration::operator=(CancelRegistration&&) noexcept = default;
CancelRegistration::~CancelRegistration() = default;

void CancelRegistration::reset() {
  callback_.reset();
}

struct CancellationToken::State {
  std::stop_source source;
  std::mutex mutex;
  std::condition_variable changed;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  // Callbacks run inside request_stop, outside our lock: a callback may look at this token.
  if (!state_->source.request_stop()) return;
  // Taking the lock orders the flag before any waiter's next check.
  { std::lock_guard lock(state_->mutex); }
  state_->changed.notify_all();
}

bool CancellationToken::cancelled() const {
  return state_->source.stop_requested();
}

bool CancellationToken::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->source.stop_requested(); });
}

CancelRegistration CancellationToken::on_cancel(std::function<void()> fn) const {
  CancelRegistration registration;
  registration.callback_ =
      std::make_unique<CancelRegistration::Callback>(state_->source.get_token(), std::move(fn));
  return registration;
}

}  // namespace zelk::runtime
