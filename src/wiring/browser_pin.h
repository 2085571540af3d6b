#pragma once
// The browser pin: the one surface that agents' browser tools use when a call names none.
// Process-wide, behind its own lock, never persisted. Its lock is taken before the browser
// registry's, never the other way round.
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace zelk::wiring {

struct BrowserPinRecord {
  std::optional<std::string> surface_id;
  std::optional<std::string> url;
  std::optional<std::string> workspace_id;
  std::optional<std::string> pinned_at;  // RFC 3339, UTC
};

class BrowserPin {
 public:
  BrowserPinRecord get() const;
  void set(BrowserPinRecord record);
  // Changes the record in place under the lock (a navigation keeps the workspace).
  void update(const std::function<void(BrowserPinRecord&)>& change);

 private:
  mutable std::mutex mutex_;
  BrowserPinRecord record_;
};

BrowserPin& process_browser_pin();

// The pinned surface id; none when nothing (or an empty id) is pinned.
std::optional<std::string> pinned_browser_surface_id(const BrowserPin& pin);

// The pin report: `note`, `ok`, `pinned`, `pinned_at`, `surface_id`, `url`, `workspace`.
nlohmann::json browser_pin_report(const BrowserPin& pin);

}  // namespace zelk::wiring
