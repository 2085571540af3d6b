/*
 * Loads pages by address and keeps them in a history that can be walked back and forth. A
 * navigation runs load_page, which checks the scheme and then builds a page for a reserved host or
 * fetches one, and after it show_page, which stores the page under a fresh id and makes it
 * current. Going back or forward only shifts the index, so it fetches nothing; cached_page finds
 * the stored page by the current entry's id. Code that holds both mutexes takes the history one
 * first.
 */
#include "browser/page_controller.h"

#include "browser/html_document.h"
#include "browser/page_state.h"
#include "http/client.h"
#include "http/url.h"
#include "runtime/cancellation.h"
#include "text/utf8.h"
#include "text/uuid.h"

namespace zelk::browser {
namespace {

constexpr std::chrono::seconds kFetchTimeout{30};

// `body` is well-formed UTF-8: what was not has been repaired.
CachedPage page_from_body(std::string body) {
  CachedPage page;
  // Filled first, because the text and the title are both read from it.
  page.html = std::move(body);
  page.text = well_formed_html_to_text(page.html);
  page.title = extract_html_title(page.html);
  return page;
}

}  // namespace

BridgeResult<void> check_page_url_scheme(std::string_view url) {
  if ((url.size() >= 7 && url.starts_with("http://")) ||
      (url.size() >= 8 && url.starts_with("https://")) || url.starts_with("file://")) {
    return {};
  }
  return navigation_error("unsupported url: " + std::string(url));
}

bool is_reserved_host(std::string_view host) {
  auto is_or_under = [host](std::string_view name) {
    // The character before the suffix must be a dot. For a.test it is host[6 - 4 - 1], the dot;
    // for contest it is host[2], an n, so that host is not reserved. The size test comes first and
    // keeps the index from wrapping below zero.
    return host == name || (host.size() > name.size() && host.ends_with(name) &&
                            host[host.size() - name.size() - 1] == '.');
  };
  return is_or_under("test") || is_or_under("example") || is_or_under("example.com") ||
         is_or_under("example.net") || is_or_under("example.org");
}

bool is_synthetic_page_url(std::string_view url) {
  // Only the host decides: a path like /app.test.js or a host like docs.testing.dev is real.
  auto parsed = http::parse_url(url);
  // An address that does not parse is not synthetic, so load_page passes it on to the fetch.
  return parsed && is_reserved_host(parsed->host);
}

CachedPage synthetic_page(std::string_view url) {
  // The address is escaped in the markup, so that it can never add elements to the page;
  // the title stays the address as given.
  CachedPage page;
  page.html = "<html><head><title>" + escape_html(url) + "</title></head><body></body></html>";
  page.title = std::string(url);
  return page;
}

BridgeResult<CachedPage> fetch_page_html(const std::string& url) {
  http::Request request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"User-Agent", "Zelk-BrowserBridge/0.1"}};
  request.connect_timeout = kFetchTimeout;
  request.idle_timeout = kFetchTimeout;
  request.total_timeout = kFetchTimeout;
  request.max_body_bytes = kMaxPageBytes;
  // Nothing cancels this local token, so the call ends by finishing, failing or reaching a limit.
  runtime::CancellationToken never_cancelled;
  auto result = http::fetch(request, never_cancelled);
  if (result.error) {
    const http::Error& e = *result.error;
    if (e.after_headers) return navigation_error("failed to read response body: " + e.message);
    return navigation_error("HTTP request failed: " + e.message);
  }
  // Whatever the status, the body is the page.
  std::string& body = result.value.body;
  // A valid body is moved, since it can be megabytes long; an invalid one is rebuilt as a new
  // string.
  return page_from_body(text::is_valid_utf8(body) ? std::move(body)
                                                  : text::decode_utf8_lossy(body));
}

BrowserPageController::BrowserPageController() : state_(std::make_shared<State>()) {}

BridgeResult<CachedPage> load_page(const std::string& url) {
  if (auto ok = check_page_url_scheme(url); !ok) return std::unexpected(ok.error());
  if (is_synthetic_page_url(url)) return synthetic_page(url);
  return fetch_page_html(url);
}

BridgeResult<PageHistoryEntry> BrowserPageController::navigate(std::string_view url_text) {
  std::string url(url_text);
  // Loaded before any lock is taken: a failure changes nothing.
  auto page = load_page(url);
  if (!page) return std::unexpected(page.error());
  return show_page(std::move(url), std::move(*page));
}

PageHistoryEntry BrowserPageController::show_page(std::string url, CachedPage page) {
  // The title is copied here, before the page is moved into the map.
  PageHistoryEntry entry{std::move(url), page.title, text::Uuid::new_v4().to_string()};
  std::lock_guard history_lock(state_->history_mutex);
  std::lock_guard pages_lock(state_->pages_mutex);
  state_->pages.emplace(entry.id, std::move(page));
  if (state_->index) {
    // With four entries and the index at 1, keep is 2: entries 2 and 3 lose their pages and are
    // cut off, the new entry lands at position 2 and the index becomes 2. The pages go first,
    // while the ids that name them still exist.
    std::size_t keep = *state_->index + 1;
    for (std::size_t i = keep; i < state_->history.size(); ++i) {
      state_->pages.erase(state_->history[i].id);
    }
    state_->history.resize(std::min(keep, state_->history.size()));
  }
  state_->history.push_back(entry);
  state_->index = state_->history.size() - 1;
  return entry;
}

// A reload is a new navigation to the same address: on success it appends an entry with its own id
// and drops the forward entries; on failure the history stays as it was.
BridgeResult<void> BrowserPageController::reload() {
  auto entry = current_entry();
  if (!entry) return navigation_error("no page to reload");
  auto reloaded = navigate(entry->url);
  if (!reloaded) return std::unexpected(reloaded.error());
  return {};
}

BridgeResult<std::optional<PageHistoryEntry>> BrowserPageController::go_back() {
  {
    // The inner scope releases the lock before current_entry takes it again, as a std::mutex
    // cannot be locked twice by one thread. At the oldest entry the index stays put and that entry
    // is returned; with no history the result is an empty optional, not an error.
    std::lock_guard lock(state_->history_mutex);
    if (state_->index && *state_->index > 0) --*state_->index;
  }
  return current_entry();
}

BridgeResult<std::optional<PageHistoryEntry>> BrowserPageController::go_forward() {
  {
    std::lock_guard lock(state_->history_mutex);
    if (state_->index && *state_->index + 1 < state_->history.size()) ++*state_->index;
  }
  return current_entry();
}

// Returns a copy, so callers can use the entry after the lock is released.
std::optional<PageHistoryEntry> BrowserPageController::current_entry() const {
  std::lock_guard lock(state_->history_mutex);
  if (!state_->index || *state_->index >= state_->history.size()) return std::nullopt;
  return state_->history[*state_->index];
}

std::optional<std::string> BrowserPageController::current_url() const {
  auto entry = current_entry();
  if (!entry) return std::nullopt;
  return entry->url;
}

bool BrowserPageController::can_go_back() const {
  std::lock_guard lock(state_->history_mutex);
  return state_->index && *state_->index > 0;
}

bool BrowserPageController::can_go_forward() const {
  std::lock_guard lock(state_->history_mutex);
  return state_->index && *state_->index + 1 < state_->history.size();
}

BridgeResult<CachedPage> BrowserPageController::cached_page() const {
  auto entry = current_entry();
  if (!entry) return navigation_error("no page loaded");
  // The history lock is already released here. A navigation on another thread may have dropped the
  // entry meanwhile, and the lookup then reports the page as not cached.
  std::lock_guard lock(state_->pages_mutex);
  auto page = state_->pages.find(entry->id);
  if (page == state_->pages.end()) return navigation_error("page content not cached");
  return page->second;
}

}  // namespace zelk::browser
