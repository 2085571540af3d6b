#pragma once
// The registry of long-running host operations: the front end lists them, looks one up
// and cancels it. Work that wants to be tracked registers itself with `start` and reports
// its end with `finish`; cancelling only triggers the work's token.
#include <expected>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cancellation.h"
#include "text/rfc3339.h"

namespace zelk::services {

enum class OperationStatus { Running, Completed, Failed, Cancelled, TimedOut };

// "running", "completed", "failed", "cancelled", "timed_out".
std::string_view to_string(OperationStatus status);

// What callers see of one operation: a copy taken under the registry's lock.
struct Operation {
  std::string id;
  std::string kind;
  OperationStatus status = OperationStatus::Running;
  text::TimePoint started_at{};
  std::optional<text::TimePoint> finished_at;
  std::optional<std::string> error;
  std::vector<std::string> log;
  bool cancelable = false;  // exactly while running
};

// The JSON object the front end receives (keys sorted).
nlohmann::json operation_json(const Operation& op);

struct StartedOperation {
  std::string id;
  runtime::CancellationToken token;  // triggered by a cancel
};

class OperationRegistry {
 public:
  std::optional<Operation> get(std::string_view id) const;
  std::vector<Operation> list() const;
  // "operation not found: <id>" or "operation not running: <id>" when it cannot.
  std::expected<void, std::string> cancel(std::string_view id);

  StartedOperation start(std::string kind);
  void append_log(std::string_view id, std::string line);
  // Sets a final status; an operation that already ended (a cancel came first) keeps it.
  void finish(std::string_view id, OperationStatus status,
              std::optional<std::string> error = std::nullopt);

 private:
  struct Entry {
    Operation op;  // `cancelable` is derived from the status when a copy is taken
    runtime::CancellationToken token;
  };
  static Operation snapshot(const Entry& entry);

  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace zelk::services
