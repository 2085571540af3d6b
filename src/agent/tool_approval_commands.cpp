// agent_tool_prepare, agent_tool_approve, agent_tool_deny, agent_tool_pending and
// agent_tool_get: the calls that wait in the tool runner for somebody to settle them.
#include <nlohmann/json.hpp>

#include "agent/handlers.h"
#include "agent/tool_call_args.h"
#include "agent/tool_settlement.h"
#include "agent_state/conversation_view.h"
#include "agent_state/paused_loops.h"
#include "agent_state/workspace_roots.h"
#include "json/args.h"

namespace zelk::agent {
namespace {

using Json = nlohmann::json;
using protocol::Error;

std::string denial_text(std::string_view tool_name) {
  return "Tool `" + std::string(tool_name) +
         "` was denied by the user. Do not retry without an explicit new request.";
}

// The fingerprint the approver saw. A value under the key that is not a text is refused
// rather than taken as absent: a malformed fingerprint must not switch the guard off.
std::expected<std::optional<std::string>, Error> fingerprint_arg(const Json& input) {
  if (!input.is_object()) return std::nullopt;
  for (const char* key : {"param_fingerprint", "paramFingerprint"}) {
    auto found = input.find(key);
    if (found == input.end() || found->is_null()) continue;
    if (found->is_string()) return found->get<std::string>();
  }
  for (const char* key : {"param_fingerprint", "paramFingerprint"}) {
    auto found = input.find(key);
    if (found != input.end() && !found->is_null()) {
      return std::unexpected(Error::conflict("parameter fingerprint mismatch (TOCTOU guard)"));
    }
  }
  return std::nullopt;
}

// Only the JSON value false holds the run back.
bool execute_flag(const Json& input) {
  if (!input.is_object()) return true;
  auto found = input.find("execute");
  return found == input.end() || *found != Json(false);
}

// The fields approve and deny answer alike once the call is settled.
struct Settlement {
  Json conversation_id = nullptr;
  std::size_t remaining = 0;
  bool ready = false;
};

Settlement settle(AgentContext& ctx, const tools::ToolInvocation& invocation,
                  const std::string& tool_call_id, const std::string& text) {
  if (!invocation.conversation_id) return {};
  const std::string& conversation_id = *invocation.conversation_id;
  record_tool_message(ctx, conversation_id, tool_call_id, invocation.tool_name, text);
  const auto remaining =
      agent_state::settle_paused_call(*ctx.state, conversation_id, {tool_call_id, invocation.id},
                                      tool_call_id, invocation.tool_name, text);
  return {conversation_id, remaining, remaining == 0};
}

}  // namespace

protocol::Answer tool_prepare(const Json& args, AgentContext& ctx) {
  const Json& input = tool_command_input(args);
  auto tool_name = json::arg_string_any(input, {"tool_name", "toolName"});
  if (!tool_name) return std::unexpected(Error::invalid_argument("tool_name required"));
  std::string arguments = tool_call_argument_text(input);
  auto conversation_id = json::arg_string_any(input, {"conversation_id", "conversationId"});
  auto workspace_root = agent_state::workspace_root_from_args(*ctx.core, input);
  const auto mode = agent_state::parse_conversation_mode(json::arg_string_any(input, {"mode"}));
  auto prepared = ctx.state->tool_runner->prepare_tool_invocation(*tool_name, std::move(arguments),
                                                                  std::move(conversation_id),
                                                                  std::move(workspace_root), mode);
  if (!prepared) return std::unexpected(Error(prepared.error()));
  return tools::write_tool_invocation(*prepared);
}

protocol::Answer tool_approve(const Json& args, AgentContext& ctx) {
  const Json& input = tool_command_input(args);
  auto id = json::arg_string_any(input, {"id"});
  if (!id) return std::unexpected(Error::invalid_argument("id required"));
  auto fingerprint = fingerprint_arg(input);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  const bool execute = execute_flag(input);
  const std::string tool_call_id =
      json::arg_string_any(input, {"tool_call_id", "toolCallId"}).value_or(*id);

  auto approved = ctx.state->tool_runner->approve_tool_invocation(
      *id, *fingerprint ? std::optional<std::string_view>(**fingerprint) : std::nullopt);
  if (!approved) return std::unexpected(Error(approved.error()));
  // The caller sent the arguments; the answer need not carry megabytes of them back.
  approved->arguments_json = tools::kept_arguments_text(approved->arguments_json);
  const Json record = tools::write_tool_invocation(*approved);
  if (!execute) return Json{{"invocation", record}};

  if (ctx.after_approval_for_tests) ctx.after_approval_for_tests(*id);
  // The runner lets exactly one caller move the call from approved to running, so approvals
  // that raced past the check above end here with its refusal instead of a second run.
  auto ran = ctx.turn.dispatch_tool(*id);
  if (!ran) return std::unexpected(Error(ran.error()));
  const Json& result = *ran;
  const auto output =
      result.is_object() && result.contains("output") && result["output"].is_string()
          ? result["output"].get<std::string>()
          : std::string();
  const bool success = result.is_object() && result.contains("success") &&
                       result["success"].is_boolean() && result["success"].get<bool>();

  const Settlement settled = settle(ctx, *approved, tool_call_id, output);
  return Json{{"invocation", record},
              {"result", result},
              {"output", output},
              {"success", success},
              {"conversation_id", settled.conversation_id},
              {"tool_call_id", tool_call_id},
              {"pending_loop_remaining", settled.remaining},
              {"ready_to_continue", settled.ready}};
}

protocol::Answer tool_deny(const Json& args, AgentContext& ctx) {
  const Json& input = tool_command_input(args);
  auto id = json::arg_string_any(input, {"id"});
  if (!id) return std::unexpected(Error::invalid_argument("id required"));
  const std::string tool_call_id =
      json::arg_string_any(input, {"tool_call_id", "toolCallId"}).value_or(*id);

  // Only a call still waiting can be denied: one that ran keeps its history.
  auto denied = ctx.state->tool_runner->deny_tool_invocation(*id);
  if (!denied) return std::unexpected(Error(denied.error()));
  const std::string text = denial_text(denied->tool_name);
  const Settlement settled = settle(ctx, *denied, tool_call_id, text);
  return Json{{"invocation", tools::write_tool_invocation(*denied)},
              {"denied", true},
              {"output", text},
              {"conversation_id", settled.conversation_id},
              {"tool_call_id", tool_call_id},
              {"pending_loop_remaining", settled.remaining},
              {"ready_to_continue", settled.ready}};
}

protocol::Answer tool_pending(const Json&, AgentContext& ctx) {
  Json records = Json::array();
  for (const auto& invocation : ctx.state->tool_runner->list_pending_invocations()) {
    records.push_back(tools::write_tool_invocation(invocation));
  }
  return records;
}

protocol::Answer tool_get(const Json& args, AgentContext& ctx) {
  auto id = json::arg_string_any(args, {"id"});
  if (!id) return std::unexpected(Error::invalid_argument("id required"));
  auto invocation = ctx.state->tool_runner->get_tool_invocation(*id);
  if (!invocation) return std::unexpected(Error::not_found("invocation not found: " + *id));
  return tools::write_tool_invocation(*invocation);
}

}  // namespace zelk::agent
