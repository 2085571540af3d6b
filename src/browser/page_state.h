#pragma once
// The shared state behind a page controller, for the files that implement its operations.
// Lock order: history before pages; the reference map is locked alone.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "browser/page_controller.h"

namespace zelk::browser {

struct BrowserPageController::State {
  std::mutex history_mutex;  // history and index
  std::vector<PageHistoryEntry> history;
  std::optional<std::size_t> index;  // none exactly while history is empty

  std::mutex pages_mutex;
  std::unordered_map<std::string, CachedPage> pages;  // by navigation id

  std::mutex ref_mutex;
  std::unordered_map<std::string, std::string> ref_map;  // e1 and @e1 to a selector
};

}  // namespace zelk::browser
