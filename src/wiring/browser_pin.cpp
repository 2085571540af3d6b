/*
 * Keeps one record of the pinned surface behind a mutex. Readers get a copy and work on it after
 * the lock is released; writers replace the record whole or change it in place.
 */
#include "wiring/browser_pin.h"

#include <nlohmann/json.hpp>

#include "json/optional_value.h"

namespace zelk::wiring {
BrowserPinRecord BrowserPin::get() const {
  std::lock_guard lock(mutex_);
  return record_;
}

void BrowserPin::set(BrowserPinRecord record) {
  std::lock_guard lock(mutex_);
  record_ = std::move(record);
}

void BrowserPin::update(const std::function<void(BrowserPinRecord&)>& change) {
  std::lock_guard lock(mutex_);
  // The callback runs with the mutex held, and the mutex is not recursive: calling back into the
  // same pin from it would deadlock.
  change(record_);
}

std::optional<std::string> pinned_browser_surface_id(const BrowserPin& pin) {
  BrowserPinRecord record = pin.get();
  if (!record.surface_id || record.surface_id->empty()) return std::nullopt;
  return record.surface_id;
}

BrowserPin& process_browser_pin() {
  static BrowserPin pin;
  return pin;
}

nlohmann::json browser_pin_report(const BrowserPin& pin) {
  BrowserPinRecord record = pin.get();
  // An empty id counts as not pinned, the same rule as in pinned_browser_surface_id.
  bool pinned = record.surface_id && !record.surface_id->empty();
  return {
      {"ok", true},
      {"pinned", pinned},
      {"surface_id", json::from_optional(record.surface_id)},
      {"url", json::from_optional(record.url)},
      {"workspace", json::from_optional(record.workspace_id)},
      {"pinned_at", json::from_optional(record.pinned_at)},
      {"note", "Agent browser tools use this pin when no surface_id is provided."},
  };
}

}  // namespace zelk::wiring
