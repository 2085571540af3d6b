#pragma once
// The page state of one browser surface: pages fetched over HTTP and kept as text, an
// in-memory history with a current position, and the snapshot references that element
// actions accept. Copies share one state. Nothing is persisted.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/bridge_error.h"

namespace zelk::browser {

struct PageHistoryEntry {
  std::string url;  // as given to navigate, not after redirects
  std::optional<std::string> title;
  std::string id;  // the navigation's UUID, the key of its cached page
};

struct CachedPage {
  std::string html;
  std::string text;  // html_to_text of html
  std::optional<std::string> title;
};

struct SnapshotRef {
  std::string role;
  std::string loc;
  std::optional<std::string> name;
};

struct PageSnapshot {
  std::string snapshot;
  std::string title;
  std::string url;
  std::string html;
  std::map<std::string, SnapshotRef> refs;
};

// The longest wait an element action sleeps.
inline constexpr std::uint64_t kMaxPageWaitMs = 10000;
// A page body larger than this is refused rather than held in memory.
inline constexpr std::size_t kMaxPageBytes = 16 * 1024 * 1024;

class BrowserPageController {
 public:
  BrowserPageController();

  // Navigation and history. navigate is load_page, then show_page.
  BridgeResult<PageHistoryEntry> navigate(std::string_view url);
  // Makes `page`, loaded from `url`, the current page: the forward entries and their pages
  // are dropped and a new entry is appended. Takes only the controller's own locks.
  PageHistoryEntry show_page(std::string url, CachedPage page);
  BridgeResult<void> reload();
  BridgeResult<std::optional<PageHistoryEntry>> go_back();
  BridgeResult<std::optional<PageHistoryEntry>> go_forward();
  std::optional<PageHistoryEntry> current_entry() const;
  std::optional<std::string> current_url() const;
  bool can_go_back() const;
  bool can_go_forward() const;
  // The current page; "no page loaded" or "page content not cached" otherwise.
  BridgeResult<CachedPage> cached_page() const;

  // Snapshot: lists the page and replaces the reference map.
  BridgeResult<PageSnapshot> snapshot(bool interactive);
  // A placeholder PNG drawn from the page's title, address and text.
  BridgeResult<std::vector<std::uint8_t>> screenshot() const;

  // Element actions on the cached page.
  BridgeResult<std::string> resolve_element_target(std::string_view target) const;
  BridgeResult<std::string> resolve_locator(std::string_view kind, std::string_view value) const;
  BridgeResult<std::string> find_element_by_selector(std::string_view selector) const;
  BridgeResult<void> click(std::string_view target);
  BridgeResult<std::string> click_locator(std::string_view kind, std::string_view value);
  BridgeResult<void> fill(std::string_view target, std::string_view value);
  BridgeResult<std::string> fill_locator(std::string_view kind, std::string_view value,
                                         std::string_view text);
  BridgeResult<void> select(std::string_view target, std::string_view value);
  BridgeResult<std::string> type(std::string_view kind, std::string_view value,
                                 std::string_view text);
  BridgeResult<std::string> hover(std::string_view kind, std::string_view value);
  BridgeResult<std::string> press(std::string_view kind, std::string_view value,
                                  std::string_view key);
  BridgeResult<std::vector<std::string>> find_text(std::string_view text) const;
  BridgeResult<void> ensure_loaded() const;
  BridgeResult<std::string> execute_script(std::string_view script) const;

 private:
  struct State;
  BridgeResult<void> edit_attribute(std::string_view selector, std::string_view name,
                                    std::string_view value);
  std::shared_ptr<State> state_;
};

// A page wait: sleeps at most kMaxPageWaitMs. It needs no page, so no lock is held for it.
void wait_for_page(std::uint64_t milliseconds);

// Only http://, https:// and file:// addresses pass (file:// then fails at the fetch).
BridgeResult<void> check_page_url_scheme(std::string_view url);
// "test", "example", names under them, and example.com/.net/.org and names under them.
bool is_reserved_host(std::string_view host);
// A URL whose host is reserved for tests and documentation: it is never fetched.
bool is_synthetic_page_url(std::string_view url);
// Fetches one page: a GET with the bridge's User-Agent and a 30-second limit.
BridgeResult<CachedPage> fetch_page_html(const std::string& url);
// The page a navigation to `url` shows: the scheme check, then the page built for a test
// address or one fetched. Blocks for the fetch; touches no controller.
BridgeResult<CachedPage> load_page(const std::string& url);
// The page built for a test address.
CachedPage synthetic_page(std::string_view url);

}  // namespace zelk::browser
