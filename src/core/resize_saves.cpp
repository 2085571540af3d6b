#include "core/resize_saves.h"

#include <spdlog/logger.h>

#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/logging.h"
#include "runtime/scheduler.h"
#include "runtime/task_pool.h"

namespace zelk::core {
namespace {

class PoolDelayedCalls final : public DelayedCalls {
 public:
  std::uint64_t after(std::chrono::milliseconds delay, std::function<void()> call) override {
    // Timer callbacks must stay short; a save writes the database, so it runs on the pool.
    return runtime::shared_scheduler().after(delay, [call = std::move(call)]() mutable {
      runtime::shared_pool().spawn(std::move(call));
    });
  }
  void cancel(std::uint64_t id) override { runtime::shared_scheduler().cancel(id); }
};

}  // namespace

std::shared_ptr<DelayedCalls> pool_delayed_calls() {
  return std::make_shared<PoolDelayedCalls>();
}

struct ResizeSaves::State {
  struct Entry {
    std::uint64_t resizes = 0;  // raised by each resize; a due call for an older value is stale
    std::uint64_t call = 0;
  };

  Save save;
  std::shared_ptr<DelayedCalls> calls;
  std::chrono::milliseconds quiet;

  mutable std::mutex mutex;
  std::condition_variable idle;
  std::map<text::Uuid, Entry> pending;
  std::size_t saving = 0;
  bool closed = false;

  void save_now(const text::Uuid& workspace) {
    if (auto saved = save(workspace); !saved) {
      runtime::logger("zelk_core::service")
          ->error("failed to persist terminal resize workspace_id={} error={}",
                  workspace.to_string(), saved.error().text);
    }
  }

  void due(const text::Uuid& workspace, std::uint64_t resizes) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      auto it = pending.find(workspace);
      if (it == pending.end() || it->second.resizes != resizes) return;
      // Removed before saving: a resize during the save starts a new wait and a new save.
      pending.erase(it);
      ++saving;
    }
    save_now(workspace);
    std::lock_guard lock(mutex);
    --saving;
    idle.notify_all();
  }
};

ResizeSaves::ResizeSaves(Save save, std::shared_ptr<DelayedCalls> calls,
                         std::chrono::milliseconds quiet)
    : state_(std::make_shared<State>()) {
  state_->save = std::move(save);
  state_->calls = std::move(calls);
  state_->quiet = quiet;
}

ResizeSaves::~ResizeSaves() {
  std::map<text::Uuid, State::Entry> waiting;
  {
    std::unique_lock lock(state_->mutex);
    state_->closed = true;
    waiting.swap(state_->pending);
    state_->idle.wait(lock, [&] { return state_->saving == 0; });
  }
  // A resize just before the host ends is saved now rather than lost with its timer.
  for (const auto& [workspace, entry] : waiting) {
    state_->calls->cancel(entry.call);
    state_->save_now(workspace);
  }
}

void ResizeSaves::record(const text::Uuid& workspace) {
  std::optional<std::uint64_t> replaced;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    auto [it, fresh] = state_->pending.try_emplace(workspace);
    State::Entry& entry = it->second;
    if (!fresh) {
      replaced = entry.call;
      if (entry.resizes != std::numeric_limits<std::uint64_t>::max()) ++entry.resizes;
    }
    // The call holds the state weakly: a call that comes due after the owner is gone does
    // nothing.
    std::weak_ptr<State> weak = state_;
    entry.call = state_->calls->after(state_->quiet, [weak, workspace, resizes = entry.resizes] {
      if (auto state = weak.lock()) state->due(workspace, resizes);
    });
  }
  if (replaced) state_->calls->cancel(*replaced);
}

bool ResizeSaves::pending(const text::Uuid& workspace) const {
  std::lock_guard lock(state_->mutex);
  return state_->pending.contains(workspace);
}

}  // namespace zelk::core
