/*
 * Turns the host's workspaces, terminals and conversations into the JSON sent to the cloud, and
 * its link state into the status JSON. A report is gathered in one ReportParts: the pane trees are
 * walked first, and live terminals or in-memory conversations step in when the panes or the store
 * yield none. Only then are agents and conversations merged, counted per workspace and a focused
 * terminal ensured, since those steps need the complete lists. Texts pass through
 * truncate_for_cloud where their length is open-ended, such as titles, paths and previews.
 */
#include "cloud_device/report.h"

#include <map>

#include "agent_state/pending_approvals.h"
#include "cloud_device/identity.h"
#include "cloud_device/report_text.h"
#include "conversation/conversations.h"
#include "core/handles.h"
#include "core/terminal_status.h"
#include "core/workspace_ops.h"
#include "store/store.h"
#include "text/ascii.h"
#include "text/rfc3339.h"

namespace zelk::cloud_device {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kTitleChars = 120;
constexpr std::size_t kPreviewChars = 200;
constexpr std::size_t kPathChars = 400;
constexpr std::size_t kFolderNameChars = 40;
constexpr std::int64_t kStoredConversations = 80;
// Caps the merged list when agents are present, agents included; without agents this cap is not
// applied.
constexpr std::size_t kConversationsWithAgents = 100;

// Without a conversation id the count spans the whole host; conversation_entry passes an id to get
// the count for one conversation.
std::size_t pending_count(agent_state::AgentHostState& state,
                          std::optional<std::string_view> conversation = std::nullopt) {
  return agent_state::count_pending_approvals(*state.tool_runner, conversation);
}

std::string lower_mode(std::string_view mode) {
  return text::ascii_lower(mode);
}

// Tells titles that say nothing about the terminal, so that final_title can look for a better one.
// "PowerShell" and a blank title are generic, "bash" is not.
bool is_generic_title(const std::string& title) {
  return text::ascii_trim(title).empty() || text::ascii_equals_nocase(title, "shell") ||
         text::ascii_equals_nocase(title, "terminal") ||
         text::ascii_equals_nocase(title, "powershell");
}

// In a linked git worktree ".git" is a file rather than a folder, so no HEAD is found below it and
// no branch is reported.
std::optional<std::string> read_branch(const std::string& root) {
  auto head = read_trimmed_file(std::filesystem::path(root) / ".git" / "HEAD");
  if (!head || head->empty()) return std::nullopt;
  return branch_from_head(*head);
}

// Collects the pieces of one report. The timestamp must be set before the walk, because workspace
// and agent entries copy it.
struct ReportParts {
  std::string now;
  Json workspaces = Json::array();
  Json terminals = Json::array();
  Json agents = Json::array();
  Json conversations = Json::array();
};

// The facts of one terminal surface: the live record first, then what the surface stored.
struct TerminalFacts {
  std::string cwd;
  std::string shell;
  std::string title;
};

// Each fact is chosen on its own, so one terminal can take its shell from the live record and its
// folder from the stored surface. Pass null for live when the terminal has no running session.
TerminalFacts facts_of(const workspace::Surface& surface,
                       const terminal::TerminalSessionInfo* live, const std::string& root) {
  const auto* stored = surface.terminal ? &*surface.terminal : nullptr;
  TerminalFacts facts;
  // Within each record cwd goes before reported_cwd, and both live values go before both stored
  // ones. The workspace root is the last resort and may itself be empty.
  if (live && live->cwd) facts.cwd = *live->cwd;
  else if (live && live->reported_cwd) facts.cwd = *live->reported_cwd;
  else if (stored && stored->cwd) facts.cwd = *stored->cwd;
  else if (stored && stored->reported_cwd) facts.cwd = *stored->reported_cwd;
  else facts.cwd = root;
  facts.shell = live ? live->shell : stored ? stored->shell : "powershell";
  std::optional<std::string> title;
  if (live && live->title) title = live->title;
  else if (stored && stored->title) title = stored->title;
  // The blank check comes after the choice of source: a live title of spaces still displaces a
  // stored "build", and the result is the surface's label.
  facts.title = title && !text::ascii_trim(*title).empty() ? *title : surface.label;
  return facts;
}

// Tries the terminal's own title, then the workspace name, then shell and folder, then the shell
// alone. With title "Shell", workspace "Workspace", shell "bash" and cwd "/srv/app" the first two
// are passed over and the result is "bash · app".
std::string final_title(const TerminalFacts& facts, const std::string& workspace_name) {
  if (!is_generic_title(facts.title)) return facts.title;
  if (!text::ascii_trim(workspace_name).empty() &&
      !text::ascii_equals_nocase(workspace_name, "workspace")) {
    return workspace_name;
  }
  if (!facts.cwd.empty()) {
    return facts.shell + " \u00b7 " +
           truncate_for_cloud(last_path_component(facts.cwd), kFolderNameChars);
  }
  return facts.shell;
}

// Goes depth first in child order, which fixes the order of the terminals in the report. The
// collected pointers refer into the pane tree, so the tree must not change or go away while they
// are used.
void collect_leaves(const std::vector<workspace::Pane>& panes,
                    std::vector<const workspace::Pane*>& out) {
  for (const auto& pane : panes) {
    if (pane.is_leaf()) out.push_back(&pane);
    else collect_leaves(pane.children, out);
  }
}

void walk_workspace(const workspace::Workspace& ws, bool active,
                    const std::map<std::string, terminal::TerminalSessionInfo>& live,
                    bool needs, ReportParts& parts) {
  const std::string id = core::workspace_handle(ws.id);
  const std::string root = ws.project_path.value_or("");
  // Runs on across all leaves of the workspace: two panes with two terminals each give indexInPane
  // 0, 1, 2 and 3. Surfaces of other types are skipped without using up a number.
  std::size_t terminals = 0;
  std::size_t agents = 0;
  std::vector<const workspace::Pane*> leaves;
  collect_leaves(ws.panes, leaves);
  for (const auto* pane : leaves) {
    const bool pane_focused = ws.active_pane && *ws.active_pane == pane->id;
    for (const auto& surface : pane->surfaces) {
      if (surface.surface_type != workspace::SurfaceType::Terminal) continue;
      const std::string terminal_id = core::surface_handle(surface.id);
      // The live map is keyed by session record id, so a surface finds its session only where that
      // id equals the surface's handle.
      auto found = live.find(terminal_id);
      const TerminalFacts facts =
          facts_of(surface, found == live.end() ? nullptr : &found->second, root);
      // Kind and agent detection below use this resolved title before truncation, so a workspace
      // name standing in for a generic title takes part in them too.
      const std::string title = final_title(facts, ws.name);
      // Only in the focused pane of the active workspace: its active surface, else a surface
      // that marks itself active.
      const bool focused =
          active && pane_focused &&
          ((pane->active_surface && *pane->active_surface == surface.id) || surface.active);
      Json entry{{"id", terminal_id},
                 {"workspaceId", id},
                 {"title", truncate_for_cloud(title, kTitleChars)},
                 {"cwd", truncate_for_cloud(facts.cwd, kPathChars)},
                 {"indexInPane", terminals},
                 {"focused", focused},
                 {"kind", classify_terminal_kind(title)},
                 {"preview", truncate_for_cloud(
                                 facts.cwd.empty() ? title : title + " \u00b7 " + facts.cwd,
                                 kPreviewChars)}};
      // A terminal recognised as an agent is reported twice: here with an agentKind, and as a
      // conversation-like entry whose surfaceId points back to it. The "cli:" prefix marks those
      // entries' ids as coming from terminals.
      if (auto kind = detect_cli_agent_kind(title)) {
        entry["agentKind"] = *kind;
        parts.agents.push_back(Json{
            {"agentKind", *kind},
            {"id", "cli:" + surface.id.to_string()},
            {"mode", "agent"},
            {"origin", "cli_terminal"},
            {"pinned", focused},
            {"preview", truncate_for_cloud(cli_agent_display_name(*kind) + " \u00b7 " + facts.cwd,
                                           kPreviewChars)},
            {"status", "streaming"},
            {"surfaceId", terminal_id},
            {"title", truncate_for_cloud(title, kTitleChars)},
            {"updatedAt", parts.now},
            {"workspaceId", id}});
        ++agents;
      }
      parts.terminals.push_back(std::move(entry));
      ++terminals;
    }
  }
  // The conversation count is a placeholder that build_device_report overwrites once the merged
  // list is known. The needs flag covers the whole host and outranks agents, so while anything
  // waits every walked workspace shows "needs_you"; otherwise two agents give "running" and none
  // gives "idle".
  Json workspace{{"id", id},
                 {"title", text::ascii_trim(ws.name).empty() ? "Workspace" : ws.name},
                 {"rootPath", truncate_for_cloud(root, kPathChars)},
                 {"terminalCount", terminals},
                 {"cliAgentCount", agents},
                 {"conversationCount", 0},
                 {"lastActiveAt", parts.now},
                 {"status", needs ? "needs_you" : agents > 0 ? "running" : "idle"}};
  // With an empty root the path would become the relative ".git/HEAD", and the branch of the
  // process's own working folder would be reported.
  if (!root.empty()) {
    if (auto branch = read_branch(root)) workspace["gitBranch"] = truncate_for_cloud(*branch, 120);
  }
  parts.workspaces.push_back(std::move(workspace));
}

// Used when the walk found no terminals in the panes. It lists the live sessions flat, under one
// workspace, without agent detection.
void fallback_terminals(core::CoreService& core,
                        const std::vector<terminal::TerminalSessionInfo>& live,
                        ReportParts& parts) {
  std::string workspace_id = "default";
  if (auto summaries = core::list_workspaces(core)) {
    for (const auto& summary : *summaries) {
      if (summary.active) workspace_id = summary.handle;
    }
  }
  for (std::size_t i = 0; i < live.size(); ++i) {
    const auto& record = live[i];
    const std::string title = record.title && !record.title->empty() ? *record.title : record.shell;
    const std::string cwd = record.cwd ? *record.cwd : record.reported_cwd.value_or("");
    // No pane says which session has the focus, so the first one gets it.
    parts.terminals.push_back(Json{{"id", record.id},
                                   {"workspaceId", workspace_id},
                                   {"title", truncate_for_cloud(title, kTitleChars)},
                                   {"cwd", truncate_for_cloud(cwd, kPathChars)},
                                   {"indexInPane", i},
                                   {"focused", i == 0},
                                   {"kind", classify_terminal_kind(title)},
                                   {"preview", truncate_for_cloud(title + " \u00b7 " + cwd,
                                                                  kPreviewChars)}});
  }
}

// Shared by stored and in-memory conversations, so both have the same shape. The title is passed
// on at its given length; the caller shortens the preview. A conversation without a workspace
// carries a JSON null, which the per-workspace count skips.
Json conversation_entry(agent_state::AgentHostState& state, const std::string& id,
                        const std::string& title, std::string_view mode,
                        const std::string& updated_at,
                        const std::optional<std::string>& workspace_id, std::string preview) {
  return Json{{"id", id},
              {"mode", lower_mode(mode)},
              {"pinned", false},
              {"preview", std::move(preview)},
              {"status", pending_count(state, id) > 0 ? "waiting_approval" : "idle"},
              {"title", title},
              {"updatedAt", updated_at},
              {"workspaceId", workspace_id ? Json(*workspace_id) : Json(nullptr)}};
}

void stored_conversations(core::CoreService& core, agent_state::AgentHostState& state,
                          ReportParts& parts) {
  auto store = core.store_handle();
  // No store, or a failed query below, adds nothing and reports no error; build_device_report then
  // turns to the conversations in memory.
  if (!store) return;
  auto conn = store::lock_store_connection(*store);
  auto rows = conversation::list_conversations(*conn, kStoredConversations);
  if (!rows) return;
  for (const auto& row : *rows) {
    std::string preview;
    // The checks must stay in this order: row is const, and nlohmann's const operator[] on a
    // missing key is undefined, as is back() on an empty array. A last message whose content is
    // not a string leaves the preview empty.
    if (row.body.is_object() && row.body.contains("messages") && row.body["messages"].is_array() &&
        !row.body["messages"].empty()) {
      const auto& last = row.body["messages"].back();
      if (last.is_object() && last.contains("content") && last["content"].is_string()) {
        preview = truncate_for_cloud(last["content"].get<std::string>(), kPreviewChars);
      }
    }
    parts.conversations.push_back(conversation_entry(state, row.id, row.title, row.mode,
                                                     row.updated_at, row.workspace_id,
                                                     std::move(preview)));
  }
}

void memory_conversations(agent_state::AgentHostState& state, ReportParts& parts) {
  // Copies are taken so that the table is unlocked again before the entries are built, since each
  // entry also counts approvals.
  std::vector<conversation::Conversation> copies;
  {
    auto table = state.conversations.lock();
    for (const auto& [id, conv] : *table) copies.push_back(conv);
  }
  for (const auto& conv : copies) {
    parts.conversations.push_back(conversation_entry(
        state, conv.id, conv.title, conversation::write_conversation_mode(conv.mode),
        conv.updated_at, conv.workspace_id, ""));
  }
}

}  // namespace

// Each source is looked at under its own short lock, one after the other, so the answer is not a
// snapshot of all three at a single moment.
bool needs_you(agent_state::AgentHostState& state) {
  if (pending_count(state) > 0) return true;
  if (!state.pending_questions.lock()->empty()) return true;
  return !state.paused_tool_loops.lock()->empty();
}

// The meta here is the bare descriptor, without the needsYou and pendingApprovals that a filled
// report adds.
Json empty_device_projection(std::string_view version) {
  return Json{{"workspaces", Json::array()},
              {"conversations", Json::array()},
              {"terminals", Json::array()},
              {"meta", build_device_descriptor(version)}};
}

Json build_device_report(core::CoreService& core, agent_state::AgentHostState& state) {
  ReportParts parts;
  parts.now = text::format_rfc3339(text::now_utc());
  // Taken once and before the workspace manager is locked, so all workspaces and the meta of one
  // report agree on it.
  const bool needs = needs_you(state);
  const auto live_list = core::list_terminals(core);
  // The map serves the lookup by handle during the walk, while the list keeps its order for the
  // fallback. Should an id occur twice, emplace keeps the first record.
  std::map<std::string, terminal::TerminalSessionInfo> live;
  for (const auto& record : live_list) live.emplace(record.id, record);
  {
    // The block holds the manager for the whole walk, which follows pointers into the panes, and
    // lets go before fallback_terminals asks core for the workspaces again.
    auto manager = core.lock_workspace_manager();
    const auto active = manager->active_workspace();
    for (const auto& ws : manager->list_workspaces()) {
      walk_workspace(ws, active && *active == ws.id, live, needs, parts);
    }
  }
  if (parts.terminals.empty()) fallback_terminals(core, live_list, parts);
  stored_conversations(core, state, parts);
  // Memory replaces an empty stored list and is not merged into a filled one, so a conversation
  // present in both is not listed twice.
  if (parts.conversations.empty()) memory_conversations(state, parts);

  Json conversations = parts.conversations;
  // Agents go first and are all kept; other conversations fill up to 100. With 30 agents and 80
  // conversations the first 70 get in, and with 120 agents none do. The entries are moved out, so
  // parts.conversations must not be read after this loop.
  if (!parts.agents.empty()) {
    conversations = parts.agents;
    for (auto& entry : parts.conversations) {
      if (conversations.size() >= kConversationsWithAgents) break;
      conversations.push_back(std::move(entry));
    }
  }
  Json workspaces = parts.workspaces;
  if (!workspaces.empty()) {
    // Counts from the merged list, so it matches what is sent: two agents and three conversations
    // of one workspace give 5, and entries dropped by the cap are left out.
    for (auto& ws : workspaces) {
      std::size_t count = 0;
      for (const auto& c : conversations) {
        if (c["workspaceId"].is_string() && c["workspaceId"] == ws["id"]) ++count;
      }
      ws["conversationCount"] = count;
    }
  } else if (!parts.terminals.empty() || !conversations.empty()) {
    workspaces.push_back(Json{{"id", "default"},
                              {"title", "zelk"},
                              {"rootPath", ""},
                              {"conversationCount", conversations.size()},
                              {"terminalCount", parts.terminals.size()},
                              {"lastActiveAt", parts.now},
                              {"status", needs ? "needs_you" : "idle"}});
  } else {
    return empty_device_projection(app_version());
  }
  bool any_focused = false;
  for (const auto& t : parts.terminals) any_focused = any_focused || t["focused"] == true;
  // The walk may leave nothing focused, for instance when the active workspace's focused pane
  // shows no terminal. The first terminal is then marked, so a report with terminals has a focused
  // one.
  if (!any_focused && !parts.terminals.empty()) parts.terminals[0]["focused"] = true;

  Json meta = build_device_descriptor(app_version());
  meta["needsYou"] = needs;
  // Counts approvals alone, so needsYou can be true beside a 0 here when a question or a paused
  // tool loop is what waits.
  meta["pendingApprovals"] = pending_count(state);
  return Json{{"conversations", std::move(conversations)},
              {"meta", std::move(meta)},
              {"terminals", std::move(parts.terminals)},
              {"workspaces", std::move(workspaces)}};
}

// Asking for the status can write to disk: the first call makes the device id, and reading the
// secret may move an older clear copy into the store.
Json cloud_device_status(agent_state::AgentHostState& state, CloudDeviceState& device) {
  const bool signed_in = load_membership_token(state).has_value();
  const std::string id = load_or_create_device_id(device.folder);
  // True when a secret of sufficient length is stored locally; the cloud is not asked whether it
  // still accepts it.
  const bool registered = read_device_secret(device.folder, state).has_value();
  const auto error = device.last_error();
  const auto heartbeat = device.last_heartbeat_at();
  return Json{{"apiBase", state.membership.official_api_base()},
              {"appVersion", app_version()},
              {"capabilities", capability_list()},
              {"deviceId", id},
              {"deviceName", device.device_name()},
              {"enabled", device.enabled.load()},
              {"lastError", error ? Json(*error) : Json(nullptr)},
              {"lastHeartbeatAt", heartbeat ? Json(*heartbeat) : Json(nullptr)},
              {"linkRunning", device.link_running.load()},
              {"mobileProtocol", kMobileProtocol},
              {"needsYou", needs_you(state)},
              {"pendingApprovals", pending_count(state)},
              {"platform", kPlatform},
              {"registered", registered},
              {"signedIn", signed_in}};
}

}  // namespace zelk::cloud_device
