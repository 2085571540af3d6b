// agent_chat_set_mode, agent_chat_set_binding, agent_chat_execute_plan and
// agent_chat_plan_update: how a conversation is run and the session plan it follows.
#include <nlohmann/json.hpp>

#include "agent/conversation_edit.h"
#include "agent/handlers.h"
#include "agent_state/conversation_access.h"
#include "agent_state/conversation_view.h"
#include "agent_state/workspace_roots.h"
#include "conversation/plan_arguments.h"
#include "conversation/plan_file.h"
#include "conversation/plan_state.h"
#include "conversation/session_goal.h"
#include "json/args.h"
#include "turn/conversation_evidence.h"

namespace zelk::agent {
namespace {

using conversation::Conversation;
using conversation::ConversationMode;
using conversation::PlanStatus;
using protocol::Error;

// A refused plan operation: the plan is in a state that does not allow it.
protocol::Result<void> plan_outcome(conversation::PlanResult result) {
  // Conflict says that the plan's state refused the operation. update_plan answers
  // invalid_argument instead.
  if (!result) return std::unexpected(Error::conflict(std::move(result.error())));
  return {};
}

std::optional<std::string> goal_id_arg(const nlohmann::json& args) {
  return json::arg_string_any(args, {"goal_id", "goalId"});
}

// Changes the mode and moves the plan along with it. Only Plan to Agent with a ready plan starts
// execution, and only a plan that is none, completed or cancelled is begun anew on entering Plan.
// In every other case the plan keeps its status, so returning to Plan with a ready plan does not
// restart it.
void switch_mode(Conversation& c, ConversationMode to) {
  // Read before the assignment, since the test below needs the mode being left. Setting Agent on a
  // conversation already in Agent therefore does not start a ready plan.
  const ConversationMode from = c.mode;
  c.mode = to;
  auto& memory = c.session_memory;
  if (to == ConversationMode::Agent && from == ConversationMode::Plan &&
      memory.plan_status == PlanStatus::ready) {
    // A ready plan without content stays ready: nothing to execute.
    (void)conversation::start_plan_execution(memory);
  } else if (to == ConversationMode::Plan && (memory.plan_status == PlanStatus::none ||
                                              memory.plan_status == PlanStatus::completed ||
                                              memory.plan_status == PlanStatus::cancelled)) {
    conversation::enter_plan_mode(memory);
  }
}

// The default action: goal, plan text, steps and step updates in one go.
protocol::Result<void> update_plan(conversation::SessionMemory& memory,
                                   const nlohmann::json& args) {
  const nlohmann::json* goal = json::member(args, "goal");
  // With none of the three keys the goal is not touched. With an id alone, text stays empty as an
  // optional, which set_goal can tell from an empty string: {"goal_id": "g1"} passes no text,
  // {"goal": 5} passes "".
  if (goal || json::member(args, "goal_id") || json::member(args, "goalId")) {
    std::optional<std::string> text;
    // A goal of another type clears it.
    if (goal) text = goal->is_string() ? goal->get<std::string>() : std::string();
    conversation::set_goal(memory, text, goal_id_arg(args));
  }
  auto plan = json::arg_string_any(args, {"plan"});
  auto steps = conversation::read_plan_steps_value(json::member(args, "steps"));
  auto updates = conversation::read_step_updates(json::member(args, "step_updates"),
                                                 conversation::MissingStepStatus::skip);
  auto updated = conversation::update_plan(memory, std::move(plan), std::move(steps), updates);
  if (!updated) return std::unexpected(Error::invalid_argument(std::move(updated.error())));
  return {};
}

// Runs the edit, stamps the conversation, saves it and answers its view.
protocol::Answer change_and_answer(AgentContext& ctx, const nlohmann::json& args,
                                   const std::string& id, const ConversationChange& change) {
  // The change and its time stamp happen in one edit. A refused change returns before the stamp,
  // and the error then skips the save, so updated_at moves only for a change that went through.
  auto edited = edit_conversation(ctx, id, [&](Conversation& c) -> protocol::Result<void> {
    if (auto changed = change(c); !changed) return changed;
    c.updated_at = conversation::now_rfc3339();
    return {};
  });
  if (!edited) return std::unexpected(edited.error());
  return save_and_view(ctx, args, id);
}

// Checks the id, then loads the conversation or creates it, so mode, execution and plan updates
// also work on an id not stored yet. Callers run it before change_and_answer, which is given only
// the id.
protocol::Result<std::string> loaded_conversation(const nlohmann::json& args, AgentContext& ctx) {
  auto id = require_conversation_id(args);
  if (!id) return id;
  if (auto loaded = agent_state::load_or_create_conversation(*ctx.core, *ctx.state, *id); !loaded) {
    return std::unexpected(loaded.error());
  }
  return id;
}

}  // namespace

protocol::Answer chat_set_mode(const nlohmann::json& args, AgentContext& ctx) {
  auto id = loaded_conversation(args, ctx);
  if (!id) return std::unexpected(id.error());
  const auto text = json::arg_string_any(args, {"mode"});
  // The view borrows from text, which must stay alive through the call. A missing mode is passed
  // on as missing, which leaves the choice of a default to the parser.
  const ConversationMode mode = agent_state::parse_conversation_mode(
      text ? std::optional<std::string_view>(*text) : std::nullopt);
  return change_and_answer(ctx, args, *id, [&](Conversation& c) -> protocol::Result<void> {
    switch_mode(c, mode);
    return {};
  });
}

protocol::Answer chat_set_binding(const nlohmann::json& args, AgentContext& ctx) {
  auto id = require_conversation_id(args);
  if (!id) return std::unexpected(id.error());
  auto provider = json::arg_string_any(args, {"provider"});
  auto model = json::arg_string_any(args, {"model"});
  // Binding never creates a conversation.
  if (auto found = agent_state::fetch_conversation(args, *ctx.core, *ctx.state); !found) {
    return std::unexpected(found.error());
  }
  // Provider and model are independent: the one not given keeps its value. With neither given, the
  // conversation is still stamped and saved.
  return change_and_answer(ctx, args, *id, [&](Conversation& c) -> protocol::Result<void> {
    if (provider) c.provider = *provider;
    if (model) c.model = *model;
    return {};
  });
}

protocol::Answer chat_execute_plan(const nlohmann::json& args, AgentContext& ctx) {
  auto id = loaded_conversation(args, ctx);
  if (!id) return std::unexpected(id.error());
  return change_and_answer(ctx, args, *id, [](Conversation& c) -> protocol::Result<void> {
    // Starting comes before the mode change, so a refused plan leaves the mode as it was. Here the
    // refusal reaches the caller, whereas switch_mode ignores it.
    if (auto started = plan_outcome(conversation::start_plan_execution(c.session_memory));
        !started) {
      return started;
    }
    c.mode = ConversationMode::Agent;
    return {};
  });
}

protocol::Answer chat_plan_update(const nlohmann::json& args, AgentContext& ctx) {
  auto id = loaded_conversation(args, ctx);
  if (!id) return std::unexpected(id.error());
  // Actions are compared exactly, and one that matches no branch below is handled as an update:
  // "Enter" with a capital does not enter plan mode.
  const std::string action = json::or_default(json::arg_string_any(args, {"action"}), "update");
  // Kept outside the edit because the edit's result carries no value. It is filled by the import
  // branch and read once the answer is ready.
  bool imported = false;
  auto answer = change_and_answer(ctx, args, *id, [&](Conversation& c) -> protocol::Result<void> {
    auto& memory = c.session_memory;
    if (action == "enter") {
      conversation::enter_plan_mode(memory);
      c.mode = ConversationMode::Plan;
    } else if (action == "exit") {
      // Only the plan memory is handed over, so the conversation's mode stays as it is; "enter"
      // sets both.
      return plan_outcome(conversation::exit_plan_mode(memory));
    } else if (action == "cancel") {
      conversation::cancel_plan(memory);
    } else if (action == "import") {
      const auto root = agent_state::resolve_conversation_workspace_root(*ctx.core, c);
      // An import that yields nothing is not an error: the conversation is still stamped and
      // saved, and the answer says imported false.
      imported = conversation::import_plan_file(root, memory).has_value();
    } else if (action == "complete") {
      const nlohmann::json* force = json::member(args, "force");
      // Only a boolean true forces completion; the text "true" or the number 1 does not.
      const bool forced = force && force->is_boolean() && force->get<bool>();
      // The evidence is looked up in the host's state for this conversation, not taken from the
      // arguments.
      return plan_outcome(conversation::complete_plan(
          memory, turn::conversation_evidence_flags(*ctx.state, *id), forced));
    } else if (action == "set_goal") {
      conversation::set_goal(memory, json::arg_string_any(args, {"goal"}), goal_id_arg(args));
    } else {
      return update_plan(memory, args);
    }
    return {};
  });
  // Added only to a successful answer. Indexing a value that is neither an object nor null would
  // throw, hence the type check.
  if (answer && action == "import" && answer->is_object()) (*answer)["imported"] = imported;
  return answer;
}

}  // namespace zelk::agent
