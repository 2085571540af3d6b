/*
 * Starts a child agent job from a JSON envelope and returns the job's outcome as compact JSON.
 * spawn_subagent checks the envelope first, then builds the job, takes route and permissions from
 * the parent conversation, settles the workspace root and hands all of it to
 * turn::run_nested_agent_job. Envelope faults and a missing event stream come back as failures,
 * while a refused isolation mode or an unsuccessful job is an ordinary reply with "ok" false.
 */
#include "host_tools/subagent_spawn.h"

#include <nlohmann/json.hpp>

#include "agent_state/state.h"
#include "agent_state/workspace_roots.h"
#include "json/args.h"
#include "json/text_parser.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/uuid.h"
#include "turn/nested_job.h"

namespace zelk::host_tools {
namespace {

using nlohmann::json;

constexpr std::string_view kSubagentMarker = "__zelk_spawn_subagent";
constexpr std::string_view kWorktreeNote =
    "This build has no worktree isolation for subagents; retry without `isolation` (or with "
    "`none`) so the child runs in the workspace.";

// A missing member, one that is not a string and one of whitespace only all give an empty string,
// so callers need a single emptiness test.
std::string envelope_text_member(const json& envelope, std::string_view key) {
  const json* value = zelk::json::member(envelope, key);
  if (!value || !value->is_string()) return {};
  return std::string(text::trim_whitespace(value->get_ref<const std::string&>()));
}

std::string reply_text(const json& value) {
  // With the replace handler, invalid UTF-8 in a child's output becomes replacement characters;
  // the default handler would throw.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Gives null for an absent key, so the reply keeps the same set of keys whatever the job returned.
json job_member(const json& result, std::string_view key) {
  const json* value = zelk::json::member(result, key);
  return value ? *value : json(nullptr);
}

orchestration::ChildMode child_mode_of(conversation::ConversationMode mode) {
  switch (mode) {
    case conversation::ConversationMode::Chat:
      return orchestration::ChildMode::Chat;
    case conversation::ConversationMode::Plan:
      return orchestration::ChildMode::Plan;
    case conversation::ConversationMode::Agent:
      return orchestration::ChildMode::Agent;
    case conversation::ConversationMode::Execute:
      return orchestration::ChildMode::Execute;
  }
  // Reached only by a value outside the enumerators. With no default label in the switch,
  // compilers can warn when a new mode is not mapped.
  return orchestration::ChildMode::Agent;
}

// What the parent conversation knows: its permissions (its mode; only an Execute parent runs
// tools without asking) and its workspace folder.
struct ParentView {
  orchestration::ChildPermissions permissions;
  std::optional<std::string> workspace_root;
};

// Without a parent id, or with an id not in the table, the view keeps the default permissions and
// no workspace folder.
ParentView parent_view(turn::TurnEngineContext& ctx, const std::optional<std::string>& parent_id) {
  ParentView view;
  if (!parent_id) return view;
  std::optional<conversation::Conversation> parent;
  {
    // The conversation is copied inside this block so that the lock is released before the
    // workspace root is resolved.
    auto table = ctx.state->conversations.lock();
    if (auto it = table->find(*parent_id); it != table->end()) parent = it->second;
  }
  if (!parent) return view;
  view.permissions.mode = child_mode_of(parent->mode);
  if (parent->mode == conversation::ConversationMode::Execute) {
    view.permissions.approval = orchestration::ChildApproval::Auto;
  }
  view.workspace_root = agent_state::resolve_conversation_workspace_root(*ctx.core, *parent);
  return view;
}

}  // namespace

HostToolReply spawn_subagent(turn::TurnEngineContext& ctx, const SubagentCall& call) {
  const auto parsed = zelk::json::parse_text(call.envelope_text);
  if (!parsed) return std::unexpected(std::string("subagent envelope not valid JSON"));
  const json& envelope = *parsed;
  const json* marker = zelk::json::member(envelope, kSubagentMarker);
  // Only the JSON value true passes; 1 or "true" is rejected.
  if (!marker || *marker != true) {
    return std::unexpected(std::string("subagent envelope missing marker"));
  }
  const std::string name = envelope_text_member(envelope, "name");
  if (name.empty()) return std::unexpected(std::string("missing subagent name"));
  const std::string prompt = envelope_text_member(envelope, "prompt");
  if (prompt.empty()) return std::unexpected(std::string("missing prompt"));
  // Refused as a reply rather than a failure, so the model gets the note on how to retry. Case is
  // ignored, so "Worktree" is refused too.
  if (text::ascii_lower(envelope_text_member(envelope, "isolation")) == "worktree") {
    return reply_text(
        json{{"ok", false}, {"error", "worktree_isolation_unsupported"}, {"note", kWorktreeNote}});
  }
  if (!ctx.events) {
    return std::unexpected(
        std::string("subagent delegation needs a live output stream (not available on this path)"));
  }

  turn::PoolJob job;
  job.job_id = text::Uuid::new_v4().to_string();
  // The first eight characters of a UUID are the hex digits before its first dash, so an id
  // starting "1b4e28ba-" gives "sub-1b4e28ba".
  job.conversation_id = "sub-" + job.job_id.substr(0, 8);
  // Only the label is cut, to 60 characters of the prompt; the job gets the full prompt.
  job.label = name + ": " + std::string(text::take_chars(prompt, 60));
  job.phase = "adhoc";
  job.subagent = name;
  job.prompt = prompt;

  // The route is the parent's, never the envelope's provider or base URL; a model may pick
  // another model on it.
  turn::NestedJobParent parent;
  if (call.parent_conversation_id) {
    if (auto route = turn::inherited_route(*ctx.state, *call.parent_conversation_id)) {
      parent.route = std::move(*route);
    }
  }
  // Covers a call without a parent, a parent with no route to inherit, and a route whose provider
  // is empty.
  if (parent.route.provider.empty()) parent.route.provider = "openai";
  if (auto model = envelope_text_member(envelope, "model"); !model.empty())
    parent.route.model = model;

  ParentView view = parent_view(ctx, call.parent_conversation_id);
  parent.permissions = view.permissions;
  std::optional<std::string> root =
      zelk::json::arg_string_any(envelope, {"workspace_root", "workspaceRoot"});
  // The parent conversation's folder comes before the root of the invocation. With neither, the
  // job runs with no root given.
  if (!root) root = view.workspace_root ? view.workspace_root : call.invocation_root;

  const json result = turn::run_nested_agent_job(ctx, job, parent, root);
  // A "success" that is missing or not a boolean counts as false; testing the type first keeps
  // get<bool> from throwing.
  const json* success = zelk::json::member(result, "success");
  return reply_text(
      json{{"ok", success && success->is_boolean() && success->get<bool>()},
           {"tool", "zelk_spawn_subagent"},
           {"subagent", name},
           {"job_id", job.job_id},
           {"conversation_id", job_member(result, "conversation_id")},
           {"parent_conversation_id",
            call.parent_conversation_id ? json(*call.parent_conversation_id) : json(nullptr)},
           {"duration_ms", job_member(result, "duration_ms")},
           {"output", job_member(result, "output")},
           {"error", job_member(result, "error")},
           {"pending_approvals", job_member(result, "pending_approvals")}});
}

}  // namespace zelk::host_tools
