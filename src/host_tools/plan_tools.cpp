/*
 * Carries out the model's goal and plan tools on one conversation's session memory.
 * handle_plan_sync_tool loads the conversation into the shared table and then runs the branch for
 * the tool's name. A branch touches the memory only inside with_conversation, copies what its
 * reply needs into local variables, and saves and answers once the table lock is released. Tools
 * that only read skip the save. Some refusals are ordinary JSON with "ok" false, others are the
 * reply's error side.
 */
#include "host_tools/plan_tools.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "agent_state/conversation_access.h"
#include "agent_state/state.h"
#include "conversation/peer_plans.h"
#include "conversation/plan_state.h"
#include "conversation/records.h"
#include "conversation/session_goal.h"
#include "external/sessions.h"
#include "json/args.h"
#include "text/blank.h"
#include "text/utf8.h"

namespace zelk::host_tools {
namespace {

using conversation::SessionMemory;
using nlohmann::json;

// A name added here also needs its own branch in handle_plan_sync_tool, because the code after the
// last branch takes whatever is left as zelk_activate_peer_plan.
constexpr std::array<std::string_view, 7> kTools = {
    "zelk_update_goal",       "zelk_sync_plan_to_cli", "zelk_set_plan_sync_policy",
    "zelk_import_cli_plan",   "zelk_list_peer_plans",  "zelk_link_plan_to_goal",
    "zelk_activate_peer_plan"};

// Counts characters, not bytes, so a multi-byte character is not split.
std::string cut(std::string_view text, std::size_t chars) {
  return std::string(text::take_chars(text, chars));
}

// The policy in effect, which is worked out from the memory and can differ from the stored
// plan_sync_policy.
std::string policy_text(const SessionMemory& memory) {
  return conversation::write_plan_sync_policy(conversation::effective_plan_sync_policy(memory));
}

// A JSON boolean under `key`; a present key of another type counts as not given.
std::optional<bool> bool_arg(const json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Tells a key that is present with the wrong type from one that is absent, which bool_arg alone
// cannot do.
bool has_key(const json& args, std::string_view key) {
  return args.is_object() && args.contains(key);
}

// Runs `change` on the conversation under the table lock; none when the table lacks it.
// `change` answers whether it changed anything; a change stamps updated_at.
template <typename F>
std::optional<bool> with_conversation(agent_state::AgentHostState& state, const std::string& id,
                                      F&& change) {
  auto table = state.conversations.lock();
  auto it = table->find(id);
  if (it == table->end()) return std::nullopt;
  // `change` gets a reference into the locked table, so whatever is needed afterwards must be
  // copied out before it returns.
  const bool changed = change(it->second.session_memory);
  if (changed) it->second.updated_at = conversation::now_rfc3339();
  // The optional and the bool inside it mean different things: `!with_conversation(...)` is true
  // only when the conversation is missing, not when `change` answered false.
  return changed;
}

}  // namespace

bool is_plan_sync_tool(std::string_view name) {
  return std::find(kTools.begin(), kTools.end(), name) != kTools.end();
}

json peer_plan_row(const conversation::PeerPlanSlot& slot,
                   const std::optional<std::string>& active_id) {
  // The summary is flattened to one line for the preview: each run of whitespace becomes one
  // space, and leading and trailing whitespace disappears. "  a \n b " gives "a b".
  std::string preview;
  bool space = false;
  for (char c : slot.summary) {
    // The range from tab to carriage return also covers line feed, vertical tab and form feed.
    // Bytes of multi-byte UTF-8 characters never match, so they pass through whole.
    const bool ws = c == ' ' || (c >= '\t' && c <= '\r');
    if (ws) {
      // A space is only remembered here and written before the next visible character. Nothing is
      // remembered while the preview is empty, and one left at the end is never written.
      space = !preview.empty();
      continue;
    }
    if (space) preview.push_back(' ');
    space = false;
    preview.push_back(c);
  }
  return {{"id", slot.id},
          {"role", slot.role},
          {"kind", slot.kind},
          {"plan_status", slot.status},
          {"step_count", slot.step_count},
          {"completed_steps", slot.completed_steps},
          {"active", active_id && *active_id == slot.id},
          {"imported_at", slot.imported_at},
          {"last_sync_at", slot.last_sync_at},
          {"preview", cut(preview, 160)}};
}

HostToolReply handle_plan_sync_tool(const std::string& conversation_id, std::string_view name,
                                    const nlohmann::json& args, core::CoreService& core,
                                    agent_state::AgentHostState& state,
                                    const std::optional<std::string>& workspace_root) {
  // Loads a stored conversation into the table; its answer is not needed here.
  (void)agent_state::fetch_conversation(
      json{{"conversation_id", conversation_id}, {"id", conversation_id}}, core, state);
  if (!is_plan_sync_tool(name))
    return std::unexpected("unknown plan tool `" + std::string(name) + "`");
  const auto not_found = [&] {
    return std::unexpected("Conversation not found: " + conversation_id);
  };
  // Returns the error text, or none on success. Call it only after with_conversation has returned,
  // so that it stores the finished change.
  const auto save = [&]() -> std::optional<std::string> {
    auto saved = agent_state::persist_conversation(core, state, conversation_id);
    if (!saved) return saved.error().text;
    return std::nullopt;
  };

  if (name == "zelk_update_goal") {
    const auto message = zelk::json::arg_string_any(args, {"message"}).value_or("");
    const auto blocked = zelk::json::arg_string_any(args, {"blocked_reason", "blockedReason"});
    // Stays empty when not given, so that "not mentioned" is distinct from an explicit false, both
    // in the update and in the reply.
    const auto completed = bool_arg(args, "completed");
    std::optional<std::string> goal;
    if (!with_conversation(state, conversation_id, [&](SessionMemory& m) {
          conversation::set_session_goal_fields(m, message, blocked, completed);
          // Read back after the update, so the reply shows the goal as it is now stored.
          goal = m.goal;
          return true;
        })) {
      return not_found();
    }
    if (auto error = save()) return std::unexpected(*error);
    return json{{"ok", true},
                {"goal", goal ? json(*goal) : json(nullptr)},
                {"message", message},
                {"goal_status_message", message},
                {"blocked_reason", blocked ? json(*blocked) : json(nullptr)},
                {"completed", completed ? json(*completed) : json(nullptr)}}
        .dump();
  }

  if (name == "zelk_link_plan_to_goal") {
    const auto direction = zelk::json::arg_string_any(args, {"direction"}).value_or("auto");
    const auto given = zelk::json::arg_string_any(args, {"goal", "summary"}).value_or("");
    std::string used;
    bool linked = false;
    std::size_t done = 0;
    std::size_t total = 0;
    if (!with_conversation(state, conversation_id, [&](SessionMemory& m) {
          // The first non-blank source wins: the text in the call, then the current goal, then the
          // summary linked earlier. With no text and the goal "ship it", "ship it" is linked; with
          // none of the three, the summary is empty.
          if (!text::is_blank(given)) {
            used = given;
          } else if (m.goal) {
            used = *m.goal;
          } else if (!text::is_blank(m.linked_goal_summary)) {
            used = m.linked_goal_summary;
          }
          conversation::set_linked_goal_summary(m, used);
          // A blank text must not replace the goal, although the linked summary above is set in
          // either case.
          if (!text::is_blank(used)) conversation::set_goal(m, used, std::nullopt);
          // Read after both updates, so the reply describes the new state.
          linked = conversation::has_linked_goal(m);
          std::tie(done, total) = conversation::count_completed_steps(m);
          return true;
        })) {
      return not_found();
    }
    if (auto error = save()) return std::unexpected(*error);
    return json{{"ok", true},           {"direction", direction},  {"linked", linked},
                {"goal_summary", used}, {"plan_status", "linked"}, {"completed_steps", done},
                {"step_count", total}}
        .dump();
  }

  if (name == "zelk_set_plan_sync_policy") {
    const auto text = zelk::json::arg_string_any(args, {"policy"});
    if (!text) return std::unexpected("policy required");
    const auto policy = conversation::parse_plan_sync_policy(*text);
    if (!policy) {
      // An unknown policy is answered as JSON that lists the accepted words, so the model can
      // correct itself; a missing one is an error.
      return json{
          {"ok", false}, {"error", "invalid_policy"}, {"message", "Use off | milestones | always"}}
          .dump();
    }
    // `enabled` takes precedence by being present, not by being valid: with "enabled" as the
    // string "yes" and "sync_to_cli" true, neither is used and the stored switch stays as it is.
    const auto enabled =
        has_key(args, "enabled") ? bool_arg(args, "enabled") : bool_arg(args, "sync_to_cli");
    std::string effective;
    bool sync = false;
    if (!with_conversation(state, conversation_id, [&](SessionMemory& m) {
          m.plan_sync_policy = *policy;
          if (enabled) m.plan_sync_to_cli = *enabled;
          // Taken after both fields are set, because the reply gives the requested policy and the
          // one now in effect side by side.
          effective = policy_text(m);
          sync = m.plan_sync_to_cli;
          return true;
        })) {
      return not_found();
    }
    if (auto error = save()) return std::unexpected(*error);
    return json{{"ok", true},
                {"policy", conversation::write_plan_sync_policy(*policy)},
                {"effective_policy", effective},
                {"sync_to_cli", sync}}
        .dump();
  }

  if (name == "zelk_sync_plan_to_cli") {
    const auto given = zelk::json::arg_string_any(args, {"message"});
    std::string policy;
    bool bound = false;
    std::string message;
    if (!with_conversation(state, conversation_id, [&](SessionMemory& m) {
          // Changes nothing, and answering false leaves updated_at alone; there is no save either.
          // The reply has "ok" false and tells the model the current policy, whether any peer plan
          // slot exists, and which text was meant.
          policy = policy_text(m);
          bound = !m.peer_plans.empty();
          // Without a message in the call the conversation's own plan is previewed, or an empty
          // text if it has none.
          message = given ? *given : m.plan.value_or("");
          return false;
        })) {
      return not_found();
    }
    return json{{"ok", false},
                {"error", "sync_channel_unavailable"},
                {"reason",
                 "plan-sync needs a live CLI peer control channel; on Windows use "
                 "zelk_terminal_send to the peer pane instead."},
                {"policy", policy},
                {"policy_active", policy != "off"},
                {"has_cli_peer_binding", bound},
                {"message_preview", cut(message, 200)}}
        .dump();
  }

  if (name == "zelk_import_cli_plan") {
    std::string filter;
    // Only the filter is lower-cased, and only its ASCII letters; the kind names are compared as
    // they are.
    for (char c : zelk::json::arg_string_any(args, {"role"}).value_or("")) {
      filter.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    auto sessions = external::discover_external_sessions(workspace_root, 24).sessions;
    std::erase_if(sessions, [&](const external::ExternalSession& s) {
      // The filter matches anywhere in the kind name. An empty one is found in every name, so
      // without a role no session is dropped.
      return external::cli_peer_kind_name(s.kind).find(filter) == std::string_view::npos;
    });
    // Newest first, so front() below is the latest session that passed the filter. The stable sort
    // keeps the order of discovery for equal times.
    std::ranges::stable_sort(sessions, [](const auto& a, const auto& b) {
      return a.updated_at_unix > b.updated_at_unix;
    });
    if (sessions.empty()) {
      return json{{"ok", false},
                  {"error", "cli_plan_not_found"},
                  {"message", "No structured plan/todo found in the recent CLI sessions."}}
          .dump();
    }
    const auto& session = sessions.front();
    const std::string client(external::cli_peer_kind_name(session.kind));
    conversation::PeerPlanSlot slot;
    slot.id = session.id;
    const auto title = text::trim_whitespace(session.title);
    // The role is the first word of the title: "builder fix tests" gives "builder". An empty title
    // falls back to the kind name.
    const auto word_end =
        std::ranges::find_if(title, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
    slot.role = title.empty() ? client : std::string(title.begin(), word_end);
    slot.kind = client;
    slot.status = "Ready";
    // A transcript that cannot be read leaves the summary empty, and the import still goes on.
    slot.summary = external::read_external_session_transcript(session.path, 4000).value_or("");
    slot.source = session.path;
    slot.imported_at = conversation::now_rfc3339();
    std::string policy;
    std::optional<std::string> failure;
    if (!with_conversation(state, conversation_id, [&](SessionMemory& m) {
          // The slot has to be in the memory first, since activation is given only its id.
          conversation::upsert_peer_plan_slot(m, slot);
          if (auto activated = conversation::activate_peer_plan(m, slot.id); !activated) {
            failure = activated.error();
          }
          policy = policy_text(m);
          return true;
        })) {
      return not_found();
    }
    // Checked before saving, so a refused activation is never reported as an import.
    if (failure) return std::unexpected(*failure);
    if (auto failed = save()) return std::unexpected(*failed);
    return json{
        {"ok", true},
        {"message", "Imported the most recent CLI session plan as the active peer plan slot."},
        {"imported_from", client},
        {"bound_role", slot.role},
        {"peer_plan_id", slot.id},
        {"plan_status", "Ready"},
        {"step_count", 0},
        {"sync_policy", policy},
        {"excerpt", slot.summary}}
        .dump();
  }

  if (name == "zelk_list_peer_plans") {
    json rows = json::array();
    // Stays null when no plan is active, so the key is in the reply either way.
    json active = nullptr;
    std::string policy;
    bool sync = false;
    if (!with_conversation(state, conversation_id, [&](SessionMemory& m) {
          for (const auto& slot : m.peer_plans)
            rows.push_back(peer_plan_row(slot, m.active_peer_plan_id));
          if (m.active_peer_plan_id) active = *m.active_peer_plan_id;
          policy = policy_text(m);
          sync = m.plan_sync_to_cli;
          // Listing is a read, so updated_at keeps its value and nothing is saved.
          return false;
        })) {
      return not_found();
    }
    return json{{"ok", true},          {"active_peer_plan_id", active}, {"sync_policy", policy},
                {"sync_to_cli", sync}, {"count", rows.size()},          {"plans", rows}}
        .dump();
  }

  // zelk_activate_peer_plan
  const auto id = zelk::json::arg_string_any(args, {"id", "peer_plan_id"});
  if (!id) return std::unexpected("id required");
  // Three failures are kept apart: an empty `changed` means no conversation, `failure` that the
  // activation was refused, and an empty `slot` alone that no peer plan has this id.
  std::optional<conversation::PeerPlanSlot> slot;
  std::optional<std::string> failure;
  const auto changed = with_conversation(state, conversation_id, [&](SessionMemory& m) {
    const bool present = std::any_of(m.peer_plans.begin(), m.peer_plans.end(),
                                     [&](const auto& s) { return s.id == *id; });
    // Looked up first so that an unknown id ends as the JSON reply "peer_plan_not_found" and not
    // as an activation error.
    if (!present) return false;
    auto activated = conversation::activate_peer_plan(m, *id);
    if (!activated) {
      failure = activated.error();
      return false;
    }
    // Held outside the lambda, because the reply is built after the table lock is gone.
    slot = std::move(*activated);
    return true;
  });
  if (!changed) return not_found();
  if (failure) return std::unexpected(*failure);
  if (!slot) return json{{"ok", false}, {"error", "peer_plan_not_found"}, {"id", *id}}.dump();
  // Reached only after a successful activation, so the refusals above write nothing.
  if (auto error = save()) return std::unexpected(*error);
  return json{{"ok", true},
              {"active_peer_plan_id", slot->id},
              {"role", slot->role},
              {"plan_status", slot->status},
              {"adopted_summary", cut(slot->summary, 200)}}
      .dump();
}

}  // namespace zelk::host_tools
