/*
 * Runs a child turn for a parent and condenses the outcome into a job result. Permissions and
 * model are settled first, then the request is filled and the workspace folder checked; only then
 * come the start event, the turn, the clean-up of open questions and the end event. A refused
 * folder is treated like a failed turn, so listeners still get both events. Credentials, turn
 * bindings and paused state live in the shared host state and are each reached under their own
 * lock.
 */
#include "turn/nested_job.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "agent_state/conversation_view.h"
#include "agent_state/membership_access.h"
#include "core/service.h"
#include "membership/schemes.h"
#include "orchestration/role_access.h"
#include "protocol/event_sink.h"
#include "provider/kinds.h"
#include "services/path_policy.h"
#include "text/ascii.h"
#include "turn/nested_job_result.h"

namespace zelk::turn {
namespace {

std::optional<std::string> stored_text(credentials::CredentialStore& store, std::string_view id) {
  auto value = store.get_credential_secret(id);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// One of three signs is enough: the stored route setting, the stored cloud address, or the address
// in the route itself. The credentials lock ends with the inner block, before the host checks.
bool official_route(agent_state::AgentHostState& state, const NestedJobRoute& route) {
  std::string route_text;
  std::string cloud_base_url;
  {
    auto store = state.lock_credentials();
    route_text = stored_text(*store, "chat_route").value_or("");
    auto base = stored_text(*store, "openai_base_url");
    // The fallback applies only when the first entry is absent; one stored as empty text counts as
    // found and is kept.
    if (!base) base = stored_text(*store, "morvek_official_base_url");
    cloud_base_url = base.value_or("");
  }
  return route_text == "official" || provider::is_official_cloud_host(cloud_base_url) ||
         (route.base_url && provider::is_official_cloud_host(*route.base_url));
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
}

void emit_job_event(TurnEngineContext& ctx, const nlohmann::json& payload) {
  if (ctx.events) protocol::emit_event(*ctx.events, "orchestration-job", payload);
}

// A child that asked the user has ended with its job: an answer given later must find no
// question and no paused loop, or it would resume a child whose job is over.
void abandon_questions(agent_state::AgentHostState& state, const std::string& conversation_id,
                       const nlohmann::json& turn) {
  const auto asked = turn.find("pending_questions");
  if (asked == turn.end() || !asked->is_array() || asked->empty()) return;
  // Each guard is a temporary that ends with its statement, so the two locks are never held
  // together.
  state.pending_questions.lock()->erase(conversation_id);
  state.paused_tool_loops.lock()->erase(conversation_id);
}

}  // namespace

std::optional<NestedJobRoute> inherited_route(agent_state::AgentHostState& state,
                                              std::string_view parent_conversation_id) {
  // The binding is copied out while the lock is held, so the caller's route stays the same if a
  // later turn of the parent changes the binding.
  auto bindings = state.turn_bindings.lock();
  auto it = bindings->find(parent_conversation_id);
  if (it == bindings->end()) return std::nullopt;
  NestedJobRoute route{it->second.provider, it->second.model, std::nullopt};
  if (!it->second.base_url.empty()) route.base_url = it->second.base_url;
  return route;
}

orchestration::ChildPermissions child_permissions(std::string_view subagent,
                                                  const orchestration::ChildPermissions& parent) {
  return orchestration::clamp_child_permissions(orchestration::parse_subagent_role(subagent),
                                                parent,
                                                orchestration::subagent_role_access(subagent));
}

nlohmann::json run_nested_agent_job(TurnEngineContext& ctx, const PoolJob& job,
                                    const NestedJobParent& parent,
                                    const std::optional<std::string>& workspace_root,
                                    std::optional<runtime::CancellationToken> stop) {
  const orchestration::ChildPermissions permissions =
      child_permissions(job.subagent, parent.permissions);
  const auto start = std::chrono::steady_clock::now();
  const std::optional<std::string> scheme = agent_state::selected_scheme_id(*ctx.state);
  const NestedJobRoute& route = parent.route;

  std::optional<std::string> model = route.model;
  // For this provider on the official route, the subagent's role and the selected scheme pick the
  // model in place of the parent's; otherwise the inherited one stands.
  if (official_route(*ctx.state, route) && text::ascii_lower(route.provider) == "openai") {
    model = membership::resolve_official_model_for_role(job.subagent, scheme);
  }

  TurnRequest request;
  request.message = job.prompt;
  request.provider = route.provider;
  request.model = model;
  request.conversation_id = job.conversation_id;
  // Run r1 and job j2 give orch-r1-j2; an ad-hoc subagent with an empty run id gives orch--j2.
  request.request_id = "orch-" + job.run_id + "-" + job.job_id;
  request.mode =
      agent_state::parse_conversation_mode(orchestration::child_mode_text(permissions.mode));
  request.tools_enabled = true;
  // Calls that need confirmation are approved for the child only when its policy is
  // automatic; otherwise they stay open and the job reports them.
  request.auto_handle_tools = permissions.approval == orchestration::ChildApproval::Auto;
  request.extremity = true;
  request.stop = std::move(stop);

  // A child works inside the folders already open to its parent, never beyond them.
  std::optional<std::string> refused;
  if (workspace_root) {
    auto allowed = ctx.core->services().path_policy().resolve_allowed_path(
        *workspace_root, services::PathCheckMode::Strict);
    if (allowed) {
      // The request gets the resolved path, not the text the caller gave, so the turn is handed
      // the folder that was checked.
      request.workspace_root = services::path_display(*allowed);
    } else {
      refused = allowed.error();
    }
  }
  if (route.base_url && !route.base_url->empty()) request.base_url = *route.base_url;

  emit_job_event(ctx, job_start_payload(job));
  protocol::Answer turn = refused ? protocol::Answer(std::unexpected(protocol::Error(*refused)))
                                  : run_agent_chat_turn(ctx, request);
  // The clean-up changes only the host state. The answer still lists its questions, which is how
  // the result below can report them as the job's error.
  if (turn) abandon_questions(*ctx.state, job.conversation_id, *turn);
  nlohmann::json result = nested_job_result(job, turn, elapsed_ms(start));
  emit_job_event(ctx, job_end_payload(job, result));
  return result;
}

}  // namespace zelk::turn
