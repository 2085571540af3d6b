/*
 * Looks through the configuration of four clients, reached by way of `roots`, and builds a sorted
 * report of what could be migrated. One ScanState goes through the client scans in turn and
 * collects candidates, installed clients and notes. The workspace rule step has to follow them,
 * because it reads the project candidates they left in the report. Sorting comes next, and the
 * list of new ids last, so that it follows the sorted order.
 */
#include "alignment/migration_scan.h"

#include <algorithm>

#include "alignment/editor_import.h"
#include "text/ascii.h"
#include "text/blank.h"
#include "text/join.h"

namespace zelk::alignment {
namespace {

// The report being filled; an id offered twice keeps its first candidate.
struct ScanState {
  MigrationReport report;
  // Ids already in the report. Everything has to enter through offer for this set to stay in step
  // with the candidates.
  std::set<std::string> taken;

  void offer(Candidate candidate) {
    // insert copies the id before the candidate is moved away, and its `second` is false for an id
    // already present. The order of the scans thus decides which duplicate survives.
    if (taken.insert(candidate.id).second) report.candidates.push_back(std::move(candidate));
  }
  void offer_all(std::vector<Candidate> candidates) {
    for (auto& c : candidates) offer(std::move(c));
  }
  void note(Client client, std::string what, std::string why) {
    report.not_applicable.push_back({client, std::move(what), std::move(why)});
  }
};

// Names that start with a dot are left out, so a folder holding just ".DS_Store" counts as 0 and
// gives no note.
std::size_t visible_entries(const ClientConfigRoots& roots, const std::string& dir) {
  return static_cast<std::size_t>(std::ranges::count_if(
      list_config_dir(roots, dir), [](const std::string& name) { return !name.starts_with('.'); }));
}

// Treats a file that gave no text and one with nothing but blanks alike, so neither becomes a rule
// with an empty body.
bool present_and_not_blank(const std::optional<std::string>& text) {
  return text && !text::is_blank(*text);
}

// The part Cursor and VS Code share: both keep recent folders in the same place below their user
// folder, so just the client and that folder differ.
void scan_editor(ScanState& state, const ClientConfigRoots& roots, Client client,
                 const std::string& user) {
  for (const auto& folder : read_editor_recent_folders(
           read_config_file(roots, join_config_path(user, {"globalStorage", "storage.json"})))) {
    state.offer(build_project_candidate(client, folder, roots));
  }
}

void scan_cursor(ScanState& state, const ClientConfigRoots& roots) {
  const std::string user = join_config_path(roots.app_data, {"Cursor", "User"});
  const std::string dot_cursor = join_config_path(roots.home, {".cursor"});
  // Either folder is enough to count as installed. With neither, the scan returns before adding
  // anything, notes included.
  if (!config_path_is_dir(roots, user) && !config_path_is_dir(roots, dot_cursor)) return;
  state.report.installed.push_back(Client::Cursor);
  scan_editor(state, roots, Client::Cursor, user);
  // The servers come from the dot folder in the home directory, while theme, keybindings and
  // recent folders come from the user folder under the application data root.
  for (const auto& server : read_client_mcp_servers(
           read_config_file(roots, join_config_path(dot_cursor, {"mcp.json"})))) {
    state.offer(build_mcp_candidate(Client::Cursor, server));
  }
  state.offer_all(map_editor_theme(
      Client::Cursor, read_config_file(roots, join_config_path(user, {"settings.json"}))));
  state.offer_all(import_editor_keybindings(
      Client::Cursor, read_config_file(roots, join_config_path(user, {"keybindings.json"}))));
  state.note(Client::Cursor, "Composer chat history",
             "Stored in Cursor's private database. Agent transcripts under ~/.cursor/projects can "
             "be resumed from External Sessions.");
  // The condition is the count itself, so zero skips the note.
  if (auto skills = visible_entries(roots, join_config_path(dot_cursor, {"skills-cursor"}))) {
    state.note(Client::Cursor, std::to_string(skills) + " Cursor skills",
               "Cursor's skill pack targets Cursor features and is excluded as a skill source by "
               "policy.");
  }
  state.note(Client::Cursor, "Account and API keys",
             "Sign in to zelk or add a BYOK key in Settings. Credentials are never copied between "
             "tools.");
}

void scan_vscode(ScanState& state, const ClientConfigRoots& roots) {
  const std::string user = join_config_path(roots.app_data, {"Code", "User"});
  // The user folder alone decides here; an extensions folder under ~/.vscode without it does not
  // make VS Code count as installed.
  if (!config_path_is_dir(roots, user)) return;
  state.report.installed.push_back(Client::VsCode);
  scan_editor(state, roots, Client::VsCode, user);
  state.offer_all(map_editor_theme(
      Client::VsCode, read_config_file(roots, join_config_path(user, {"settings.json"}))));
  state.offer_all(import_editor_keybindings(
      Client::VsCode, read_config_file(roots, join_config_path(user, {"keybindings.json"}))));
  if (auto extensions =
          visible_entries(roots, join_config_path(roots.home, {".vscode", "extensions"}))) {
    state.note(Client::VsCode, std::to_string(extensions) + " extensions",
               "zelk has no extension host. Language coloring is built in; an LSP bridge is on the "
               "roadmap.");
  }
}

// A user-level instructions file as an always-applied rule.
void offer_user_rule(ScanState& state, const ClientConfigRoots& roots, Client client,
                     const std::string& path) {
  auto text = read_config_file(roots, path);
  if (!present_and_not_blank(text)) return;
  // No workspace root makes the subtitle say "user-level", and the empty title makes the file name
  // stand in for it.
  state.offer(build_rule_candidate(client, path, std::nullopt, std::move(*text), true, {}, ""));
}

void scan_claude_code(ScanState& state, const ClientConfigRoots& roots) {
  const std::string claude_json = join_config_path(roots.home, {".claude.json"});
  const std::string dot_claude = join_config_path(roots.home, {".claude"});
  if (!config_path_is_file(roots, claude_json) && !config_path_is_dir(roots, dot_claude)) return;
  state.report.installed.push_back(Client::ClaudeCode);
  // Read once, because the same file supplies both the projects and the MCP servers.
  const auto text = read_config_file(roots, claude_json);
  for (const auto& folder : read_claude_projects(text)) {
    state.offer(build_project_candidate(Client::ClaudeCode, folder, roots));
  }
  for (const auto& server : read_client_mcp_servers(text)) {
    state.offer(build_mcp_candidate(Client::ClaudeCode, server));
  }
  offer_user_rule(state, roots, Client::ClaudeCode, join_config_path(dot_claude, {"CLAUDE.md"}));
}

void scan_codex(ScanState& state, const ClientConfigRoots& roots) {
  const std::string dot_codex = join_config_path(roots.home, {".codex"});
  const std::string config = join_config_path(dot_codex, {"config.toml"});
  if (!config_path_is_file(roots, config) && !config_path_is_dir(roots, dot_codex)) return;
  state.report.installed.push_back(Client::Codex);
  if (auto text = read_config_file(roots, config)) {
    std::vector<Candidate> servers;
    for (const auto& server : read_codex_mcp_servers(parse_toml_sections(text))) {
      servers.push_back(build_mcp_candidate(Client::Codex, server));
    }
    // Sorts by exact bytes, so "Git" comes before "git". The final sort ignores case and is
    // stable, so such a pair keeps the order given here.
    std::ranges::stable_sort(servers, {}, &Candidate::title);
    state.offer_all(std::move(servers));
  }
  offer_user_rule(state, roots, Client::Codex, join_config_path(dot_codex, {"AGENTS.md"}));
  // Codex projects come from the working directories in its session index. The offer drops a
  // folder that appears twice, as both would have the same id.
  for (const auto& folder : read_codex_session_cwds(
           read_config_file(roots, join_config_path(dot_codex, {"session_index.jsonl"})))) {
    state.offer(build_project_candidate(Client::Codex, folder, roots));
  }
}

void scan_workspace_rules(ScanState& state, const ClientConfigRoots& roots,
                          const std::vector<std::string>& workspace_roots) {
  // A set, so a folder known to several clients, or also open as a workspace, has its rules read
  // once.
  std::set<std::string> rule_roots;
  for (const auto& c : state.report.candidates) {
    // Projects whose folder was not found are passed over, as there is nothing to read below them.
    if (const auto* project = std::get_if<ProjectPayload>(&c.payload); project && project->exists) {
      rule_roots.insert(project->path);
    }
  }
  // Open workspaces are added without an existence check. Normalising them first lets a root merge
  // with a project whose path has the same text.
  for (const auto& root : workspace_roots) rule_roots.insert(normalize_migration_path(root));
  // Kept apart from the loop over the candidates: offering appends to that same vector, which
  // could invalidate the iteration.
  for (const auto& root : rule_roots) state.offer_all(collect_rule_candidates(root, roots));
}

// ASCII capitals folded, bytes compared, a prefix first.
bool title_before(const std::string& a, const std::string& b) {
  // Folding puts "alpha" before "Beta", where plain bytes would put the capital first. The casts
  // make bytes above 127, as in UTF-8 text, sort after ASCII even where char is signed.
  return std::ranges::lexicographical_compare(a, b, [](char x, char y) {
    return static_cast<unsigned char>(text::ascii_lower(x)) <
           static_cast<unsigned char>(text::ascii_lower(y));
  });
}

}  // namespace

Candidate build_project_candidate(Client client, const std::string& path,
                                  const ClientConfigRoots& roots) {
  Candidate c;
  const bool exists = config_path_is_dir(roots, path);
  // The id depends on client and path alone, so it stays the same when the folder disappears or
  // returns, and a project seen once does not become new again.
  c.id = std::string(client_name(client)) + "|project|" + path;
  c.client = client;
  c.kind = Kind::Project;
  c.fidelity = Fidelity::Direct;
  c.title = migration_file_name(path);
  // A missing folder is still offered, but marked as not found and not recommended.
  c.subtitle = exists ? path : path + " · folder not found";
  c.recommended = exists;
  c.payload = ProjectPayload{path, exists};
  return c;
}

Candidate build_rule_candidate(Client client, const std::string& source_path,
                               const std::optional<std::string>& workspace_root, std::string body,
                               bool always_apply, std::vector<std::string> globs,
                               const std::string& title) {
  const std::string file_name = migration_file_name(source_path);
  const std::string scope = workspace_root ? migration_file_name(*workspace_root) : "user-level";
  // Always-applied wins over globs: a rule with both shows "always applied". Otherwise the globs
  // "*.ts" and "*.tsx" show as "*.ts, *.tsx", and a rule with neither shows "on request". The text
  // must be made before `globs` is moved into the payload.
  std::string mode = always_apply     ? "always applied"
                     : !globs.empty() ? text::join(globs, ", ")
                                      : "on request";
  Candidate c;
  // Neither the title nor the body is part of the id, so an edited rule file keeps its identity.
  c.id = std::string(client_name(client)) + "|rule|" + source_path;
  c.client = client;
  c.kind = Kind::Rule;
  c.fidelity = Fidelity::Direct;
  c.title = title.empty() ? file_name : title;
  c.subtitle = scope + " · " + file_name + " · " + mode;
  c.recommended = true;
  c.payload =
      RulePayload{source_path, workspace_root, std::move(body), always_apply, std::move(globs)};
  return c;
}

Candidate build_mcp_candidate(Client client, const ClientMcpServer& server) {
  std::string detail;
  if (const auto* http = std::get_if<HttpTransport>(&server.transport)) {
    detail = http->url;
  } else {
    const auto& stdio = std::get<StdioTransport>(server.transport);
    detail = stdio.command;
    // Arguments are joined with bare spaces and no quoting, which suits display; the payload below
    // keeps them as separate strings. Command "npx" with "-y" and "files" and the variable "TOKEN"
    // shows as "npx -y files · env: TOKEN".
    for (const auto& arg : stdio.args) detail += " " + arg;
  }
  if (!server.env_keys.empty()) detail += " · env: " + text::join(server.env_keys, ", ");
  Candidate c;
  // The same server name in two clients gives two candidates; twice within one client gives one,
  // the first offered.
  c.id = std::string(client_name(client)) + "|mcp|" + server.name;
  c.client = client;
  c.kind = Kind::McpServer;
  c.fidelity = Fidelity::Direct;
  c.title = server.name;
  c.subtitle = std::move(detail);
  c.recommended = true;
  c.payload = McpServerPayload{server.name, server.transport, server.env_keys};
  return c;
}

// Does not ask whether Cursor or Claude Code was found installed, so a report can hold rules for a
// client that is not in its installed list.
std::vector<Candidate> collect_rule_candidates(const std::string& root,
                                               const ClientConfigRoots& roots) {
  std::vector<Candidate> out;
  const std::string rules = root + "/.cursor/rules";
  for (const auto& name : list_config_dir(roots, rules)) {
    if (name.empty()) continue;
    // Lowered for the extension test alone, so "Style.MDC" qualifies while the path keeps the
    // name's real spelling.
    const std::string lowered = text::ascii_lower(name);
    if (!lowered.ends_with(".mdc") && !lowered.ends_with(".md")) continue;
    const std::string path = rules + "/" + name;
    auto text = read_config_file(roots, path);
    // A file that cannot be read is passed over and the rest of the folder is still collected.
    if (!text) continue;
    auto rule = parse_rule_front_matter(*text);
    // Tests the body after parsing, so a file with front matter and nothing below it is dropped.
    if (text::is_blank(rule.body)) continue;
    // The front matter's description becomes the title; when it is empty, build_rule_candidate
    // uses the file name.
    out.push_back(build_rule_candidate(Client::Cursor, path, root, std::move(rule.body),
                                       rule.always_apply, std::move(rule.globs), rule.description));
  }
  const std::string claude = root + "/CLAUDE.md";
  if (auto text = read_config_file(roots, claude); present_and_not_blank(text)) {
    // The whole text becomes the body, without front matter parsing, and the rule is always
    // applied.
    out.push_back(
        build_rule_candidate(Client::ClaudeCode, claude, root, std::move(*text), true, {}, ""));
  }
  return out;
}

MigrationReport scan_client_migration_candidates(const ClientConfigRoots& roots,
                                                 const std::vector<std::string>& workspace_roots,
                                                 const std::set<std::string>& seen) {
  ScanState state;
  scan_cursor(state, roots);
  scan_vscode(state, roots);
  scan_claude_code(state, roots);
  scan_codex(state, roots);
  scan_workspace_rules(state, roots, workspace_roots);
  // Enumerator order ranks client and kind, and titles break the tie. Being stable, the sort
  // leaves titles that differ just in case in the order they were offered.
  std::ranges::stable_sort(state.report.candidates, [](const Candidate& a, const Candidate& b) {
    if (a.client != b.client) return a.client < b.client;
    if (a.kind != b.kind) return a.kind < b.kind;
    return title_before(a.title, b.title);
  });
  // With no seen ids, `new_ids` stays empty instead of naming every candidate. With "a" seen and
  // candidates "a" and "b", it holds just "b".
  if (!seen.empty()) {
    for (const auto& c : state.report.candidates) {
      if (!seen.contains(c.id)) state.report.new_ids.push_back(c.id);
    }
  }
  // A member of a local object is not moved on return by itself; without std::move the whole
  // report would be copied.
  return std::move(state.report);
}

}  // namespace zelk::alignment
