/*
 * Keeps the taken ids in a set behind one mutex: hold waits until its key is absent and adds it,
 * and the returned Hold erases it when destroyed. A thread that asks for a key it already holds
 * waits forever.
 */
#include "core/terminal_start_locks.h"

#include <utility>

namespace zelk::core {

TerminalStartLocks::Hold::Hold(Hold&& other) noexcept
    : locks_(std::exchange(other.locks_, nullptr)), key_(other.key_) {}

TerminalStartLocks::Hold::~Hold() {
  if (locks_) locks_->release(key_);
}

TerminalStartLocks::Hold TerminalStartLocks::hold(const text::Uuid& key) {
  std::unique_lock lock(mutex_);
  if (held_.contains(key) && wait_hook_) {
    auto hook = wait_hook_;
    lock.unlock();
    hook(key);
    lock.lock();
  }
  released_.wait(lock, [&] { return !held_.contains(key); });
  held_.insert(key);
  return Hold(this, key);
}

void TerminalStartLocks::set_wait_hook(std::function<void(const text::Uuid& key)> hook) {
  std::lock_guard lock(mutex_);
  wait_hook_ = std::move(hook);
}

void TerminalStartLocks::release(const text::Uuid& key) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(key);
  }
  // All keys share one condition variable, so waking a single waiter could pick one whose key is
  // still held.
  released_.notify_all();
}

}  // namespace zelk::core
