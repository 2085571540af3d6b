#include "files/watch_hub.h"

#include <spdlog/spdlog.h>

#include <filesystem>

#include "files/watch_dedup.h"
#include "platform/folder_watch.h"
#include "runtime/logging.h"
#include "services/path_policy.h"

namespace zelk::files {
namespace fs = std::filesystem;

namespace {

// The body of one watch's thread: describe, drop repeats, queue.
platform::FolderWatchSink event_loop(std::string root, std::shared_ptr<WatchQueue> queue,
                                     WatchClock clock) {
  auto dedup = std::make_shared<WatchDedup>();
  platform::FolderWatchSink sink;
  sink.on_change = [root, queue, clock, dedup](platform::FolderChange change) {
    auto event = describe_watch_event(root, change);
    if (!event) return;
    if (!dedup->admit(dedup_key(*event), clock())) return;
    queue->push(std::move(*event));
  };
  sink.on_error = [](std::string error) {
    runtime::logger("file_explorer::watch")->error("file watch error e={}", error);
  };
  return sink;
}

}  // namespace

std::string watch_key(const std::string& path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  return ec ? path : services::path_display(canonical);
}

WatchHub::WatchHub(std::size_t queue_capacity, WatchClock clock)
    : queue_(std::make_shared<WatchQueue>(queue_capacity)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

WatchHub::~WatchHub() = default;

std::expected<void, std::string> WatchHub::add(const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return std::unexpected("not a directory: " + path);
  const std::string key = watch_key(path);
  {
    std::lock_guard lock(mutex_);
    if (watches_.contains(key)) return {};
  }
  // Set up outside the lock: walking a large tree must not hold up the other commands.
  auto watcher = platform::watch_folder(path, event_loop(key, queue_, clock_));
  if (!watcher) {
    const auto& failure = watcher.error();
    if (failure.stage == platform::FolderWatchError::Stage::Create) {
      return std::unexpected("create watcher: " + failure.message);
    }
    return std::unexpected("watch " + path + ": " + failure.message);
  }
  Watch watch{std::move(*watcher), path};
  std::lock_guard lock(mutex_);
  // Should a racing add of the same key have won, this watch is dropped after the unlock
  // (the lock is released first, being declared last).
  watches_.try_emplace(key, std::move(watch));
  return {};
}

bool WatchHub::remove(const std::string& path) {
  const std::string key = watch_key(path);
  std::unique_lock lock(mutex_);
  auto node = watches_.extract(key);
  lock.unlock();
  // The node's watch stops its thread here, outside the lock.
  return !node.empty();
}

std::vector<std::string> WatchHub::list() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  keys.reserve(watches_.size());
  for (const auto& [key, watch] : watches_) keys.push_back(key);
  return keys;
}

}  // namespace zelk::files
