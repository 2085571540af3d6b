#pragma once
// Interleaving two requests: the second is started on its own thread from inside a seam of
// the first, and the first is held there until the second has either finished or is waiting
// for a start hold the first keeps. So a test sees the same outcome whichever way the code
// orders them, and never sleeps.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/service.h"

namespace zelk::core::testing {

class SecondRequest {
 public:
  explicit SecondRequest(CoreService& core) : core_(core) {
    core_.terminal_starts().set_wait_hook([this](const text::Uuid&) { settle(waiting_); });
  }
  ~SecondRequest() {
    if (thread_.joinable()) thread_.join();
    core_.terminal_starts().set_wait_hook({});
  }

  // Runs `request` on a new thread and waits until it ends or waits for a start hold. Only
  // the first call does anything, so a seam that the second request passes too is harmless.
  void run_once(std::function<void()> request) {
    {
      std::lock_guard lock(mutex_);
      if (started_) return;
      started_ = true;
    }
    thread_ = std::thread([this, request = std::move(request)] {
      request();
      settle(done_);
    });
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [this] { return done_ || waiting_; });
  }

  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool waited() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  void settle(bool& flag) {
    {
      std::lock_guard lock(mutex_);
      flag = true;
    }
    settled_.notify_all();
  }

  CoreService& core_;
  std::mutex mutex_;
  std::condition_variable settled_;
  bool started_ = false;
  bool done_ = false;
  bool waiting_ = false;
  std::thread thread_;
};

}  // namespace zelk::core::testing
