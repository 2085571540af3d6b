/*
 * Moves a goal through its steps as a small state machine. Starting makes the first step running;
 * each accepted observation completes the current step and starts the next, until none is left.
 * Stopping, cancelling or completing makes the record inactive, and observations are then refused
 * until a new start. The free functions work on a plain record and take no lock; the class runs
 * them through one locked helper and answers with the resulting status as JSON.
 */
#include "wiring/autonomy.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "json/optional_value.h"
#include "text/utf8.h"

namespace zelk::wiring {
namespace {

constexpr std::string_view kIdleMessage =
    "Autonomy pipeline idle (host preview \u2014 local status only, no mesh workers)";
constexpr std::string_view kRunningMessage =
    "Autonomy running on host preview \u2014 observe steps locally; full multi-agent mesh is "
    "deferred";
constexpr std::size_t kGoalPreviewChars = 80;

AutonomyStep make_step(std::uint32_t index, std::string action, std::string status,
                       std::uint8_t attempts) {
  AutonomyStep step;
  step.index = index;
  step.action = std::move(action);
  step.status = std::move(status);
  step.attempts = attempts;
  return step;
}

// Counts characters, not bytes, so a multi-byte character is not cut. A goal of 80 characters
// stays as it is; one of 81 becomes 80 plus the ellipsis. The record itself keeps the full trimmed
// goal.
std::string clipped_goal(std::string_view goal) {
  std::string clipped(text::take_chars(goal, kGoalPreviewChars));
  if (text::count_chars(goal) > kGoalPreviewChars) clipped += "\u2026";
  return clipped;
}

// Stops at the type's maximum: an 8-bit attempts counter stays at 255 instead of wrapping to 0.
template <typename T>
void grow_saturating(T& value) {
  if (value < std::numeric_limits<T>::max()) ++value;
}

}  // namespace

bool AutonomyRecord::active() const {
  return status == "running" || status == "planning" || status == "waiting_retry";
}

AutonomyRecord new_autonomy_pipeline() {
  AutonomyRecord record;
  record.message = std::string(kIdleMessage);
  return record;
}

// The empty check comes before the first write, which is what leaves a refused record untouched. A
// goal already running is not an obstacle: its steps and progress are replaced.
std::expected<void, std::string> start_autonomy_goal(AutonomyRecord& record,
                                                     std::string_view goal) {
  const std::string_view trimmed = text::trim_whitespace(goal);
  if (trimmed.empty()) return std::unexpected("goal cannot be empty");
  record.status = "running";
  record.goal = std::string(trimmed);
  record.current_step = 0;
  record.iterations_done = 0;
  record.cancelled = false;
  record.timed_out = false;
  record.last_error.reset();
  // The first step is running from the outset, so it already counts one attempt; the others get
  // theirs when an observation reaches them.
  record.steps = {
      make_step(0, "Clarify goal: " + clipped_goal(trimmed), "running", 1),
      make_step(1, "Collect workspace context (use Agent Chat for deep analysis)", "pending", 0),
      make_step(2, "Propose next concrete actions (manual observe or Agent Chat)", "pending", 0),
  };
  record.message = std::string(kRunningMessage);
  return {};
}

std::expected<void, std::string> observe_autonomy_step(AutonomyRecord& record,
                                                       std::string observation) {
  if (!record.active()) return std::unexpected("pipeline not running");
  // Guards the index below for a record that is active but has no steps, or whose current step is
  // past the end.
  if (record.current_step >= record.steps.size()) return std::unexpected("no active step");
  AutonomyStep& done = record.steps[record.current_step];
  done.status = "completed";
  done.observation = std::move(observation);
  done.error.reset();
  record.last_error.reset();
  grow_saturating(record.iterations_done);
  // With current_step 0 this is 1: the index moves to 1 and the message says "Observed step 1;
  // advanced to step 2". After the third step the index is 3, equal to the step count, and the
  // pipeline completes.
  const std::uint32_t finished = record.current_step + 1;  // 1-based number of that step
  record.current_step = finished;
  if (record.current_step < record.steps.size()) {
    AutonomyStep& next = record.steps[record.current_step];
    record.status = "running";
    next.status = "running";
    grow_saturating(next.attempts);
    record.message = "Observed step " + std::to_string(finished) + "; advanced to step " +
                     std::to_string(finished + 1);
  } else {
    record.status = "completed";
    record.message = "Autonomy pipeline completed (host preview)";
  }
  return {};
}

// Works in any state, idle included. Completed steps keep their status, and the goal, current step
// and attempts stay. Stopping after a cancel clears the cancelled flag but not last_error.
void stop_autonomy(AutonomyRecord& record) {
  record.status = "stopped";
  record.cancelled = false;
  record.message = "Autonomy pipeline stopped";
  for (auto& step : record.steps) {
    if (step.status == "running" || step.status == "pending") step.status = "pending";
  }
}

// Unlike stopping, this leaves the steps alone, so the step in progress still reads "running"
// while the record is "stopped".
void cancel_autonomy(AutonomyRecord& record) {
  record.cancelled = true;
  record.status = "stopped";
  record.last_error = "cancelled by user";
  record.message = "Autonomy pipeline cancelled";
}

nlohmann::json collect_pipeline_step_rows(const std::vector<AutonomyStep>& steps) {
  // Starts as an array so that a record without steps reports [] and not null.
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& step : steps) {
    rows.push_back({{"action", step.action},
                    {"attempts", step.attempts},
                    {"error", json::from_optional(step.error)},
                    {"index", step.index},
                    {"max_retries", step.max_retries},
                    {"observation", json::from_optional(step.observation)},
                    {"status", step.status}});
  }
  return rows;
}

nlohmann::json autonomy_status_json(const AutonomyRecord& record) {
  // Counted from the step statuses, not from iterations_done or current_step.
  const auto completed =
      std::count_if(record.steps.begin(), record.steps.end(),
                    [](const AutonomyStep& s) { return s.status == "completed"; });
  return {{"active", record.active()},
          {"cancelled", record.cancelled},
          {"current_step", record.current_step},
          {"goal", json::from_optional(record.goal)},
          {"iterations_done", record.iterations_done},
          {"last_error", json::from_optional(record.last_error)},
          {"max_iterations", record.max_iterations},
          {"message", record.message},
          {"phase", record.status},
          {"status", record.status},
          {"steps", collect_pipeline_step_rows(record.steps)},
          {"steps_completed", completed},
          {"steps_total", record.steps.size()},
          {"timed_out", record.timed_out},
          {"timeout_secs", record.timeout_secs}};
}

// The change runs with the mutex held, and that mutex is not recursive, so a change must not call
// back into the pipeline. A refused change returns its error text without a status, though the
// idle record made on first use remains.
template <typename Change>
AutonomyPipeline::Reply AutonomyPipeline::apply(Change change) {
  std::lock_guard lock(mutex_);
  if (!record_) record_ = new_autonomy_pipeline();
  // A failing change works on a copy, so the record stays exactly as it was.
  AutonomyRecord next = *record_;
  if (auto done = change(next); !done) return std::unexpected(done.error());
  record_ = std::move(next);
  return autonomy_status_json(*record_);
}

// An empty change, so reading the status takes the same path as an update.
AutonomyPipeline::Reply AutonomyPipeline::status() {
  return apply([](AutonomyRecord&) -> std::expected<void, std::string> { return {}; });
}

// The goal can be captured as a view because apply runs the change before it returns.
AutonomyPipeline::Reply AutonomyPipeline::start(std::string_view goal) {
  return apply([goal](AutonomyRecord& r) { return start_autonomy_goal(r, goal); });
}

AutonomyPipeline::Reply AutonomyPipeline::observe(std::string observation) {
  return apply([&observation](AutonomyRecord& r) {
    // Moving out of the captured string is fine because apply calls the change once.
    return observe_autonomy_step(r, std::move(observation));
  });
}

AutonomyPipeline::Reply AutonomyPipeline::stop() {
  return apply([](AutonomyRecord& r) -> std::expected<void, std::string> {
    stop_autonomy(r);
    return {};
  });
}

AutonomyPipeline::Reply AutonomyPipeline::cancel() {
  return apply([](AutonomyRecord& r) -> std::expected<void, std::string> {
    cancel_autonomy(r);
    return {};
  });
}

// Takes the lock by itself, so the answer may be outdated by the time the caller acts on it;
// observe checks again under its own lock.
bool AutonomyPipeline::running() {
  std::lock_guard lock(mutex_);
  if (!record_) record_ = new_autonomy_pipeline();
  return record_->active();
}

AutonomyPipeline& process_autonomy_pipeline() {
  // Built on the first call; the language guarantees a single construction even when threads race
  // here.
  static AutonomyPipeline pipeline;
  return pipeline;
}

std::expected<nlohmann::json, std::string> start_autonomy_pipeline_from_agent(
    std::string_view goal) {
  return process_autonomy_pipeline().start(goal);
}

}  // namespace zelk::wiring
