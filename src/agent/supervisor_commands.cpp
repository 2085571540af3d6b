// supervisor_query_llm and supervisor_dispatch_agent: the Supervisor panel's roles as
// ordinary agent chat turns, each role in a standing conversation of its own.
#include <nlohmann/json.hpp>

#include "agent/handlers.h"
#include "json/args.h"
#include "text/uuid.h"

namespace zelk::agent {
namespace {

using protocol::Error;

constexpr std::string_view kReviewerRole =
    "You are the Reviewer supervisor role. Prefer risks, regressions, tests, and honest "
    "delivery gates.";
constexpr std::string_view kBuilderRole =
    "You are the Builder supervisor role. Prefer concrete implementation steps and file-level "
    "edits.";
constexpr std::string_view kPlannerRole =
    "You are the Planner supervisor role. Prefer plans, breakdowns, and acceptance criteria.";
constexpr std::string_view kQueryNote =
    "Supervisor dock uses the same Agent Chat provider keys \u2014 no separate supervisor model.";
constexpr std::string_view kDispatchNote =
    "Dispatched as Agent Chat conversation (local single-agent). Multi-process mesh workers "
    "still deferred.";

// Matching is exact, and any other id gets the planner text. The id itself is not replaced: "qa"
// is given the planner role but still talks in "supervisor-qa".
std::string_view role_text(std::string_view agent_id) {
  if (agent_id == "reviewer") return kReviewerRole;
  if (agent_id == "builder") return kBuilderRole;
  return kPlannerRole;
}

// Without an id from the caller each call makes a new UUID, so a handler must call this once and
// use the same value for the turn and the answer. Otherwise the panel could not match the two.
std::string request_id(const nlohmann::json& args) {
  return json::arg_string_any(args, {"request_id", "requestId"})
      .value_or(text::Uuid::new_v4().to_string());
}

// A turn in the role's standing conversation, bridged to the panel.
turn::TurnRequest role_turn(std::string message, const std::string& request_id,
                            const std::string& conversation_id, const std::string& agent_id) {
  // Fields not set here keep the defaults of TurnRequest; a handler changes what it needs before
  // the turn runs.
  turn::TurnRequest request;
  request.message = std::move(message);
  request.request_id = request_id;
  request.conversation_id = conversation_id;
  request.bridge_chat_response = true;
  request.agent_id = agent_id;
  return request;
}

// The turn's value under `key` whatever its type, else the fallback.
nlohmann::json turn_value(const nlohmann::json& turn, const char* key, nlohmann::json fallback) {
  if (turn.is_object()) {
    // A key that is present with null returns that null; the fallback stands in only for a missing
    // key or a turn that is no object.
    if (auto it = turn.find(key); it != turn.end()) return *it;
  }
  return fallback;
}

}  // namespace

protocol::Answer supervisor_query(const nlohmann::json& args, AgentContext& ctx) {
  auto prompt = json::arg_string_any(args, {"prompt", "message", "input"});
  // Refused before any turn starts, so a request without a prompt leaves the conversation as it
  // was.
  if (!prompt) return std::unexpected(Error::invalid_argument("prompt required"));
  const std::string agent_id =
      json::arg_string_any(args, {"agent_id", "agentId"}).value_or("planner");
  const std::string id = request_id(args);
  // Built from the id alone, so repeated queries to one role continue the same conversation.
  // Dispatches use another prefix and so don't mix with them.
  const std::string conversation_id = "supervisor-" + agent_id;

  // The role text travels inside the message on every query. For "reviewer" it is
  // "[supervisor/reviewer]", a newline, the reviewer text, a blank line and then the prompt.
  turn::TurnRequest request = role_turn(
      "[supervisor/" + agent_id + "]\n" + std::string(role_text(agent_id)) + "\n\n" + *prompt, id,
      conversation_id, agent_id);
  // A query is a question to the role, so its turn runs without tools. Dispatch leaves this field
  // at its default.
  request.tools_enabled = false;
  // The panel may name the route; the turn reads these keys as it would from agent_chat_send.
  if (auto provider = json::arg_string_any(args, {"provider"})) request.provider = *provider;
  // The model and base_url are assigned even when absent, which clears them to none, whereas an
  // absent provider leaves the request's default standing.
  request.model = json::arg_string_any(args, {"model"});
  request.base_url = json::arg_string_any(args, {"base_url", "baseUrl"});
  auto turn = ctx.turn.run_turn(request);
  if (!turn) return std::unexpected(turn.error());
  // The conversation id the turn reports takes precedence over the one sent, so the panel follows
  // the conversation the turn names.
  return nlohmann::json{{"ok", true},
                        {"bridged", true},
                        {"via", "agent_chat_send"},
                        {"agent_id", agent_id},
                        {"request_id", id},
                        {"conversation_id", turn_value(*turn, "conversation_id", conversation_id)},
                        {"reply", turn_value(*turn, "reply", "")},
                        {"turn_receipt", turn_value(*turn, "turn_receipt", nullptr)},
                        {"note", kQueryNote}};
}

// Differs from a query in its defaults and keys: the role may also come as "target" or "role", and
// without one the task goes to "builder".
protocol::Answer supervisor_dispatch(const nlohmann::json& args, AgentContext& ctx) {
  const std::string agent_id =
      json::arg_string_any(args, {"agent_id", "agentId", "target", "role"}).value_or("builder");
  auto task = json::arg_string_any(args, {"task", "payload", "prompt", "message"});
  if (!task) return std::unexpected(Error::invalid_argument("task required"));
  const std::string id = request_id(args);
  const std::string conversation_id = "supervisor-dispatch-" + agent_id;

  // The message names the role in its header but carries no role text, and provider, model and
  // base_url in the request's arguments are not read here.
  const turn::TurnRequest request =
      role_turn("[supervisor/dispatch \u2192 " + agent_id +
                    "]\nYou were dispatched this task from the Supervisor panel.\n\n" + *task,
                id, conversation_id, agent_id);
  auto turn = ctx.turn.run_turn(request);
  // A failed turn is passed on as its own error, so an answer with "ok" means that run_turn
  // succeeded.
  if (!turn) return std::unexpected(turn.error());
  return nlohmann::json{{"ok", true},
                        {"accepted", true},
                        {"completed", false},
                        {"target", agent_id},
                        {"conversation_id", turn_value(*turn, "conversation_id", conversation_id)},
                        {"request_id", id},
                        {"reply", turn_value(*turn, "reply", "")},
                        {"note", kDispatchNote}};
}

}  // namespace zelk::agent
