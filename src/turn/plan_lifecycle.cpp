#include "turn/plan_lifecycle.h"

#include <nlohmann/json.hpp>

#include "agent_state/conversation_access.h"
#include "agent_state/state.h"
#include "conversation/plan_arguments.h"
#include "conversation/plan_state.h"
#include "json/args.h"
#include "turn/conversation_evidence.h"

namespace zelk::turn {
namespace {

using conversation::PlanResult;
using conversation::SessionMemory;
using nlohmann::json;

// The member `key` of an object, or null.
const json* member(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

PlanResult update(SessionMemory& memory, const json& args) {
  return conversation::update_plan(
      memory, zelk::json::arg_string_any(args, {"plan"}),
      conversation::read_plan_steps_value(member(args, "steps")),
      conversation::read_step_updates(member(args, "step_updates"),
                                      conversation::MissingStepStatus::pending));
}

}  // namespace

std::expected<void, std::string> apply_plan_lifecycle(core::CoreService& core,
                                                      agent_state::AgentHostState& state,
                                                      const json& envelope, const std::string& id) {
  std::string action = "update";
  if (auto it = envelope.find("action"); it != envelope.end() && it->is_string()) {
    action = it->get<std::string>();
  }
  const auto args_it = envelope.find("args");
  const json args = args_it == envelope.end() ? json::object() : *args_it;

  // A conversation only in the store comes into the table; what the fetch answers is not
  // needed, and a missing one shows below.
  (void)agent_state::fetch_conversation({{"conversation_id", id}, {"id", id}}, core, state);
  // Read before the table is locked: the runner keeps locks of its own.
  std::optional<conversation::EvidenceFlags> evidence;
  if (action == "complete") evidence = conversation_evidence_flags(state, id);

  PlanResult result;
  {
    auto table = state.conversations.lock();
    auto it = table->find(id);
    if (it == table->end()) return std::unexpected("Conversation not found: " + id);
    conversation::Conversation& c = it->second;
    SessionMemory& memory = c.session_memory;
    if (action == "enter") {
      conversation::enter_plan_mode(memory);
      c.mode = conversation::ConversationMode::Plan;
    } else if (action == "exit") {
      result = conversation::exit_plan_mode(memory);
    } else if (action == "execute") {
      result = conversation::start_plan_execution(memory);
      if (result) c.mode = conversation::ConversationMode::Agent;
    } else if (action == "cancel") {
      conversation::cancel_plan(memory);
    } else if (action == "complete") {
      const json* force = member(args, "force");
      result = conversation::complete_plan(memory, *evidence,
                                           force && force->is_boolean() && force->get<bool>());
    } else {
      result = update(memory, args);
    }
    c.updated_at = conversation::now_rfc3339();
  }
  // The plan file follows the save; a failed save leaves the table's copy for the next one.
  (void)agent_state::persist_conversation(core, state, id);
  return result;
}

}  // namespace zelk::turn
