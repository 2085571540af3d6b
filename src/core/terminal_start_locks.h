#pragma once
// Holds keyed by id so that deciding to start a shell and starting it are one step: one
// restart of a surface at a time, one "make sure it has a terminal" of a workspace at a time.
// A hold is kept across the start itself, so it is never the workspace manager's lock.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

#include "text/uuid.h"

namespace zelk::core {

class TerminalStartLocks {
 public:
  // Released when it goes.
  class Hold {
   public:
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    ~Hold();

   private:
    friend class TerminalStartLocks;
    Hold(TerminalStartLocks* locks, const text::Uuid& key) : locks_(locks), key_(key) {}
    TerminalStartLocks* locks_;
    text::Uuid key_;
  };

  // Waits while another caller holds the key.
  Hold hold(const text::Uuid& key);

  // Test seam: called, with nothing locked, when a caller finds its key held and is about
  // to wait for it.
  void set_wait_hook(std::function<void(const text::Uuid& key)> hook);

 private:
  void release(const text::Uuid& key);

  std::mutex mutex_;
  std::condition_variable released_;
  std::set<text::Uuid> held_;
  std::function<void(const text::Uuid&)> wait_hook_;
};

}  // namespace zelk::core
