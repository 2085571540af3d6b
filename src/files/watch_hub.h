#pragma once
// WatchHub: the watched folders of the process, each keyed by its canonical form, and the
// one queue their events go to. Each watch has its own thread that describes the raw
// notifications, drops repeats within 80 ms and queues the rest. Dropping the hub (or
// unwatching a folder) stops those threads and waits for them.
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files/watch_queue.h"

namespace zelk::platform {
class FolderWatch;
}

namespace zelk::files {

// The monotonic clock the repeat window is measured on; a test seam.
using WatchClock = std::function<std::chrono::steady_clock::time_point()>;

class WatchHub {
 public:
  explicit WatchHub(std::size_t queue_capacity = kWatchQueueCapacity, WatchClock clock = {});
  ~WatchHub();
  WatchHub(const WatchHub&) = delete;
  WatchHub& operator=(const WatchHub&) = delete;

  // Watches the folder and everything below it; a folder already watched under the same
  // key keeps its watch. Errors: "not a directory: <path>", "create watcher: <text>",
  // "watch <path>: <text>".
  std::expected<void, std::string> add(const std::string& path);
  // Whether a watch was removed. The folder need not exist any longer.
  bool remove(const std::string& path);
  // The keys of the watches, in no defined order.
  std::vector<std::string> list() const;

  WatchQueue& events() { return *queue_; }

 private:
  struct Watch {
    std::unique_ptr<platform::FolderWatch> watcher;
    std::string given_path;
  };

  std::shared_ptr<WatchQueue> queue_;
  WatchClock clock_;
  mutable std::mutex mutex_;
  std::map<std::string, Watch> watches_;
};

// The key of a watch: the canonical form of the path, or the path as given when it has none.
std::string watch_key(const std::string& path);

}  // namespace zelk::files
