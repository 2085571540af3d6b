/*
 * Tracks operations from start to end in one map guarded by one mutex. Work calls start for an id
 * and a token, logs under that id and reports its end with finish. A cancel from the front end
 * sets the final status itself and then triggers the token, so the later finish of that work
 * changes nothing. Readers get copies, which operation_json turns into JSON.
 */
#include "services/operations.h"

#include <nlohmann/json.hpp>

#include "text/uuid.h"

namespace zelk::services {

std::string_view to_string(OperationStatus status) {
  switch (status) {
    case OperationStatus::Running:
      return "running";
    case OperationStatus::Completed:
      return "completed";
    case OperationStatus::Failed:
      return "failed";
    case OperationStatus::Cancelled:
      return "cancelled";
    case OperationStatus::TimedOut:
      return "timed_out";
  }
  // Reached only by a value outside the enum; the switch has no default, so compilers can warn
  // when a new status lacks a case.
  return "running";
}

nlohmann::json operation_json(const Operation& op) {
  nlohmann::json out = nlohmann::json::object();
  out["id"] = op.id;
  out["kind"] = op.kind;
  out["status"] = to_string(op.status);
  out["started_at"] = text::format_rfc3339(op.started_at);
  // The finish time and the error keep their keys and become null when unset.
  out["finished_at"] =
      op.finished_at ? nlohmann::json(text::format_rfc3339(*op.finished_at)) : nlohmann::json();
  out["error"] = op.error ? nlohmann::json(*op.error) : nlohmann::json();
  out["log"] = op.log;
  out["cancelable"] = op.cancelable;
  return out;
}

Operation OperationRegistry::snapshot(const Entry& entry) {
  Operation copy = entry.op;
  // Derived here because the stored flag is not updated when the status changes.
  copy.cancelable = copy.status == OperationStatus::Running;
  return copy;
}

std::optional<Operation> OperationRegistry::get(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return snapshot(it->second);
}

std::vector<Operation> OperationRegistry::list() const {
  std::lock_guard lock(mutex_);
  std::vector<Operation> out;
  out.reserve(entries_.size());
  // The map is ordered by id, and ids are random, so the list is not in start order.
  for (const auto& [id, entry] : entries_) out.push_back(snapshot(entry));
  return out;
}

std::expected<void, std::string> OperationRegistry::cancel(std::string_view id) {
  runtime::CancellationToken token;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::unexpected("operation not found: " + std::string(id));
    Operation& op = it->second.op;
    if (op.status != OperationStatus::Running) {
      return std::unexpected("operation not running: " + std::string(id));
    }
    op.status = OperationStatus::Cancelled;
    op.finished_at = text::now_utc();
    // Copied out so that it can be triggered after the lock is released, without touching the
    // entry again.
    token = it->second.token;
  }
  // Outside the lock: the work's cancellation callbacks may well look at the registry.
  token.cancel();
  return {};
}

StartedOperation OperationRegistry::start(std::string kind) {
  StartedOperation started{text::Uuid::new_v4().to_string(), runtime::CancellationToken()};
  Entry entry;
  entry.op.id = started.id;
  entry.op.kind = std::move(kind);
  entry.op.started_at = text::now_utc();
  entry.token = started.token;
  // The entry is complete before it goes in, and it goes in before the caller learns the id, so an
  // immediate cancel finds it.
  std::lock_guard lock(mutex_);
  entries_.emplace(started.id, std::move(entry));
  return started;
}

void OperationRegistry::append_log(std::string_view id, std::string line) {
  std::lock_guard lock(mutex_);
  // A line for an unknown id is dropped; one that arrives after the end is still kept.
  if (auto it = entries_.find(id); it != entries_.end())
    it->second.op.log.push_back(std::move(line));
}

void OperationRegistry::finish(std::string_view id, OperationStatus status,
                               std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  // The first final status wins: after a cancel, finish with Completed leaves Cancelled, its
  // finish time and its empty error as they were.
  if (it == entries_.end() || it->second.op.status != OperationStatus::Running) return;
  Operation& op = it->second.op;
  op.status = status;
  op.finished_at = text::now_utc();
  op.error = std::move(error);
}

}  // namespace zelk::services
