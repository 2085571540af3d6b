/*
 * Builds the JSON reports on automations, on the daemon's files, and on a conversation's task and
 * goal. The automation reports read the daemon's state folder afresh on each call and turn files
 * that do not read into nulls, omissions or empty lists. The task report asks the registry; the
 * goal check copies the goal out of the locked conversation table, derives at most one file
 * predicate from it and hands that to the mission verifier. Most refusals are normal replies that
 * carry an error text, so the failure channel is rare here.
 */
#include "host_tools/automation_tools.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "agent_state/conversation_access.h"
#include "agent_state/state.h"
#include "automations/cards.h"
#include "automations/daemon_files.h"
#include "core/service.h"
#include "automations/definitions.h"
#include "automations/due.h"
#include "automations/file_text.h"
#include "host_tools/inbox_rows.h"
#include "json/text_parser.h"
#include "tasks/binding_report.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "wiring/mission.h"

namespace zelk::host_tools {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kRunsShown = 32;
constexpr std::size_t kAuditCardsShown = 10;

// Null stands for a file that cannot be read and for one that does not parse, so a caller cannot
// tell the two apart.
Json parsed_file(const fs::path& file) {
  const auto text = automations::read_utf8_file(file);
  if (!text) return Json();
  auto value = zelk::json::parse_text(*text);
  return value ? std::move(*value) : Json();
}

// Unset optional fields are written as null, so each row has the same keys.
Json automation_row(const automations::AutomationDefinition& d) {
  return {{"slug", d.slug},
          {"name", d.name},
          {"schedule", d.schedule},
          {"enabled", d.enabled},
          {"runnable", automations::is_automation_runnable(d)},
          {"preset", d.preset ? Json(*d.preset) : Json()},
          {"budget_minutes", d.budget_minutes ? Json(*d.budget_minutes) : Json()},
          {"path", d.path}};
}

// An empty result for a card without a text "createdAt" puts it after the dated ones in the
// descending sort.
std::string created_at_of(const Json& card) {
  if (!card.is_object()) return {};
  auto it = card.find("createdAt");
  return it != card.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Both branches give the same five keys, so a reader can rely on them with no heartbeat at hand;
// freshness is then false and the rest null.
Json daemon_block(const std::optional<automations::Heartbeat>& heartbeat,
                  automations::Instant now) {
  if (!heartbeat) {
    return {{"heartbeatFresh", false},
            {"lastTickAt", nullptr},
            {"pid", nullptr},
            {"version", nullptr},
            {"runnableAutomations", nullptr}};
  }
  return {{"heartbeatFresh", automations::is_heartbeat_fresh(*heartbeat, now)},
          {"lastTickAt", heartbeat->last_tick_at},
          {"pid", heartbeat->pid},
          {"version", heartbeat->version},
          {"runnableAutomations", heartbeat->runnable_automations}};
}

// The done-when text as a path to check: "path:" and "file:" prefixes dropped.
std::optional<std::string> done_when_path(const std::optional<std::string>& done_when) {
  if (!done_when) return std::nullopt;
  std::string_view rest = text::trim_whitespace(*done_when);
  while (rest.starts_with("path:")) rest.remove_prefix(5);
  while (rest.starts_with("file:")) rest.remove_prefix(5);
  // Trimmed again because a blank may follow the prefix: " path: out/a.md " becomes "path:
  // out/a.md", then " out/a.md", then "out/a.md".
  rest = text::trim_whitespace(rest);
  std::error_code ec;
  // Prose such as "all tests pass" normally names no existing file and so yields no path. A
  // relative path is resolved against the host process's current folder, not the workspace. A
  // failing lookup counts as not existing.
  if (rest.empty() || !fs::exists(fs::path(std::string(rest)), ec)) return std::nullopt;
  return std::string(rest);
}

}  // namespace

HostToolReply list_automations(const std::optional<std::string>& root) {
  // This text is a normal reply and not a failure, so the caller receives it as the tool's output.
  if (!root) return std::string("error: workspace_root required");
  Json rows = Json::array();
  for (const auto& d : automations::load_workspace_automations(*root))
    rows.push_back(automation_row(d));
  // Taken before the rows are moved into the reply; read afterwards, the size would be that of a
  // moved-from value.
  const auto count = rows.size();
  return json::dump_compact(Json{{"automations", std::move(rows)},
                                 {"count", count},
                                 {"daemon_heartbeat", parsed_file(automations::daemon_state_dir() /
                                                                  automations::kHeartbeatFile)},
                                 {"workspace_root", *root}});
}

HostToolReply list_automation_runs() {
  std::vector<Json> cards;
  for (const auto& path :
       automations::list_folder(automations::daemon_state_dir() / automations::kSpoolFolder)) {
    Json value = parsed_file(path);
    // Files that gave no JSON are dropped here, so they do not count towards the limit.
    if (!value.is_null()) cards.push_back(std::move(value));
  }
  // Newest first by comparing the time texts, which holds as long as the cards write their times
  // in one format. Cards with equal or missing times keep the folder's order.
  std::stable_sort(cards.begin(), cards.end(), [](const Json& a, const Json& b) {
    return created_at_of(a) > created_at_of(b);
  });
  // Cut after sorting, so the newest stay: of 40 cards 32 are left, and "count" then says 32, not
  // 40.
  if (cards.size() > kRunsShown) cards.resize(kRunsShown);
  return json::dump_compact(Json{{"count", cards.size()}, {"spooled_cards", cards}});
}

std::string audit_automation_inbox() {
  const auto dir = automations::daemon_state_dir();
  const auto now = text::now_utc();
  const auto heartbeat = automations::read_heartbeat(dir / automations::kHeartbeatFile);
  std::vector<automations::ProposedAction> cards;
  for (auto& entry : automations::read_spool_cards(dir / automations::kSpoolFolder)) {
    cards.push_back(std::move(entry.card));
  }
  // A registry that does not read is reported as having no workspaces, so the audit still answers.
  const auto workspaces = automations::read_registry(dir / automations::kRegistryFile)
                              .value_or(std::vector<automations::RegisteredWorkspace>{});
  // "pendingCards" counts the whole backlog, while the row limit is passed only for the card rows.
  // The oldest time is taken from the first card, so it depends on read_spool_cards returning the
  // oldest first.
  const Json spool{{"pendingCards", cards.size()},
                   {"oldestPendingAt", cards.empty() ? Json() : Json(cards.front().created_at)},
                   {"cards", collect_spool_card_rows(cards, kAuditCardsShown, workspaces)}};
  return json::dump_compact(
      Json{{"ok", true},
           {"daemon", daemon_block(heartbeat, now)},
           {"spool", spool},
           {"workspaces", collect_inbox_audit_rows(workspaces)},
           {"registeredWorkspaces", workspaces.size()},
           {"openProposals", nullptr},
           {"note",
            "open_proposals_not_server_side: the Inbox keeps cards in front-end memory and "
            "automations_sync drains the spool on read, so spool backlog is the open-card signal "
            "here."}});
}

// The conversation is tested before the registry, so a call lacking both is told "no_task".
HostToolReply task_timeline(tasks::TaskRegistry* registry,
                            const std::optional<std::string>& conversation_id) {
  if (!conversation_id) {
    return json::dump_compact(
        Json{{"error", "no_task"},
             {"message",
              "No task bound to this conversation yet. Tasks are created on first mutating tool or "
              "goal update."},
             {"ok", false}});
  }
  if (!registry)
    return json::dump_compact(Json{{"error", "task_runtime_unavailable"}, {"ok", false}});
  return json::dump_compact(tasks::render_task_binding(*registry, *conversation_id));
}

// The conversation is first brought into the table, then looked up there; only an id still absent
// after that is a failure.
HostToolReply verify_goal(core::CoreService& core, agent_state::AgentHostState& state,
                          const std::optional<std::string>& conversation_id) {
  if (!conversation_id) {
    return json::dump_compact(Json{{"error", "missing_conversation"}, {"ok", false}});
  }
  // Loads a stored conversation into the table; its answer is not needed.
  (void)agent_state::fetch_conversation(
      Json{{"conversation_id", *conversation_id}, {"id", *conversation_id}}, core, state);
  std::optional<std::string> goal, goal_id, done_when;
  {
    // The lock lasts for this block alone: the three texts are copied out so that the file lookup
    // and the verifier run without holding up other users of the table.
    auto table = state.conversations.lock();
    auto found = table->find(*conversation_id);
    if (found == table->end())
      return std::unexpected("Conversation not found: " + *conversation_id);
    const auto& memory = found->second.session_memory;
    goal = memory.goal;
    goal_id = memory.goal_id;
    done_when = memory.mission_done_when;
  }
  // Stays empty when the done-when text names no existing path; the note added below tells the
  // reader what an empty list means.
  Json predicates = Json::array();
  if (auto path = done_when_path(done_when)) {
    predicates.push_back({{"kind", "path_non_empty"}, {"path", *path}});
  }
  const Json mission{{"id", goal_id.value_or("mission")},
                     {"title", goal.value_or("")},
                     {"require_all", true},
                     {"predicates", std::move(predicates)}};
  Json check = wiring::verify_mission_predicates(mission, core.services().path_policy());
  // The extra keys are added to an object result only. "ok" is set whatever the verdict, so it
  // says that the check ran, not that the goal is met.
  if (check.is_object()) {
    check["ok"] = true;
    check["done_when"] = done_when ? Json(*done_when) : Json();
    check["note"] =
        "only observable predicates are checked; an empty predicate list can never auto-complete";
  }
  return json::dump_compact(check);
}

}  // namespace zelk::host_tools
