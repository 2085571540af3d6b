#pragma once
// The autonomy pipeline: a goal, three fixed steps and a status line, advanced only by the
// observations the front end reports. No worker or timer moves it. One record serves the
// whole process (the front-end commands, the supervisor status and the agents' supervisor
// tools); it is made idle on first use and never saved.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::wiring {

struct AutonomyStep {
  std::uint32_t index = 0;
  std::string action;
  std::string status;  // "pending", "running" or "completed"
  std::uint8_t attempts = 0;
  std::uint8_t max_retries = 2;
  std::optional<std::string> observation;
  std::optional<std::string> error;
};

struct AutonomyRecord {
  std::string status = "idle";
  std::optional<std::string> goal;
  std::vector<AutonomyStep> steps;
  std::uint32_t current_step = 0;
  std::optional<std::string> last_error;
  std::uint32_t max_iterations = 12;  // reported only
  std::uint32_t iterations_done = 0;
  std::uint64_t timeout_secs = 600;  // reported only
  bool cancelled = false;
  bool timed_out = false;  // reported only
  std::string message;

  // "running", "planning" and "waiting_retry" count as active.
  bool active() const;
};

AutonomyRecord new_autonomy_pipeline();
// Errors: "goal cannot be empty" (the record is left as it was).
std::expected<void, std::string> start_autonomy_goal(AutonomyRecord& record, std::string_view goal);
std::expected<void, std::string> observe_autonomy_step(AutonomyRecord& record,
                                                       std::string observation);
void stop_autonomy(AutonomyRecord& record);
void cancel_autonomy(AutonomyRecord& record);

nlohmann::json autonomy_status_json(const AutonomyRecord& record);
nlohmann::json collect_pipeline_step_rows(const std::vector<AutonomyStep>& steps);

// The record behind its lock. Every operation creates the record when absent, applies its
// change and builds its answer under one hold of the lock, so each answer shows one state.
class AutonomyPipeline {
 public:
  using Reply = std::expected<nlohmann::json, std::string>;
  Reply status();
  Reply start(std::string_view goal);
  Reply observe(std::string observation);
  Reply stop();
  Reply cancel();
  bool running();

 private:
  template <typename Change>
  Reply apply(Change change);

  std::mutex mutex_;
  std::optional<AutonomyRecord> record_;
};

// The one pipeline of this process.
AutonomyPipeline& process_autonomy_pipeline();

// The agents' supervisor run: exactly `autonomy_start` on the process's pipeline.
std::expected<nlohmann::json, std::string> start_autonomy_pipeline_from_agent(
    std::string_view goal);

}  // namespace zelk::wiring
