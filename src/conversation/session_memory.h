#pragma once
// A conversation's working state beyond its messages: the session plan and its steps, the
// goal, the scout digest, the request IR and plan synchronisation with command-line peers.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "conversation/client_ir.h"
#include "conversation/scout_digest.h"

namespace zelk::conversation {

enum class PlanStatus { none, draft, ready, executing, completed, cancelled };
enum class StepStatus { pending, in_progress, completed, skipped, cancelled };
enum class PlanSyncPolicy { off, milestones, always };

struct PlanStep {
  std::string id;
  std::string title;
  StepStatus status = StepStatus::pending;
  std::optional<std::string> detail;

  bool operator==(const PlanStep&) const = default;
};

struct PeerPlanSlot {
  std::string id;
  std::string role;
  std::string kind;
  std::string status;  // free text, not a PlanStatus
  std::uint64_t step_count = 0;
  std::uint64_t completed_steps = 0;
  std::string summary;
  std::string source;
  std::string imported_at;
  std::string last_sync_at;

  bool operator==(const PeerPlanSlot&) const = default;
};

// A default-built value is the default session memory of a new conversation: plan
// synchronisation off. Reading an object without `plan_sync_to_cli` gives true instead.
struct SessionMemory {
  std::optional<std::string> plan;
  PlanStatus plan_status = PlanStatus::none;
  std::vector<PlanStep> plan_steps;
  std::optional<std::string> goal;
  std::optional<std::string> goal_id;
  std::uint32_t goal_revision = 0;
  DuvuvEvediz scout_digest;
  std::optional<std::string> official_scheme_id;
  std::optional<std::string> mission_done_when;
  ClientIR client_ir;
  PlanSyncPolicy plan_sync_policy = PlanSyncPolicy::milestones;
  bool plan_sync_to_cli = false;
  std::vector<PeerPlanSlot> peer_plans;
  std::optional<std::string> active_peer_plan_id;
  std::string linked_goal_summary;
  std::string goal_status_message;
  std::string goal_blocked_reason;
  std::optional<bool> goal_completed;

  bool operator==(const SessionMemory&) const = default;
};

std::optional<std::string> read_plan_status(const nlohmann::json& value, PlanStatus& out);
std::optional<std::string> read_step_status(const nlohmann::json& value, StepStatus& out);
std::optional<std::string> read_plan_sync_policy(const nlohmann::json& value, PlanSyncPolicy& out);
std::string write_plan_status(PlanStatus status);
std::string write_step_status(StepStatus status);
std::string write_plan_sync_policy(PlanSyncPolicy policy);

std::expected<PlanStep, std::string> plan_step_from_value(const nlohmann::json& value);
std::expected<PeerPlanSlot, std::string> peer_plan_slot_from_value(const nlohmann::json& value);
std::expected<std::vector<PlanStep>, std::string> read_plan_step_list(const nlohmann::json& value);
std::expected<std::vector<PeerPlanSlot>, std::string> read_peer_plan_slot_list(
    const nlohmann::json& value);
std::expected<SessionMemory, std::string> session_memory_from_value(const nlohmann::json& value);

// The stored forms, each object's keys in byte order; the tree forms are their readings.
void write_plan_step(zelk::json::CompactWriter& w, const PlanStep& step);
void write_peer_plan_slot(zelk::json::CompactWriter& w, const PeerPlanSlot& slot);
void write_session_memory(zelk::json::CompactWriter& w, const SessionMemory& memory);
nlohmann::json write_plan_step(const PlanStep& step);
nlohmann::json write_peer_plan_slot(const PeerPlanSlot& slot);
nlohmann::json write_session_memory(const SessionMemory& memory);

}  // namespace zelk::conversation
