/*
 * Maps tools to names and back through one table of wire names indexed by the tool's number. Going
 * out, tool_name_as_str reads the table directly; coming in, parse_tool_name trims white space,
 * tries the web search aliases, then walks ALL_TOOLS and compares each wire name with and without
 * its prefix. trim_word_punctuation stands apart: parse_tool_name does not call it, so a name
 * still in quotes matches nothing.
 */
#include "tools/names.h"

#include "text/utf8.h"

namespace zelk::tools {
namespace {

// A name's position is its tool's number: "zelk_glob" is the sixth entry, at index 5, because Glob
// = 5. One name too many does not compile, but one too few leaves an empty view at the end, and
// the substr in parse_tool_name throws on that.
constexpr std::array<std::string_view, kToolCount> kWireNames = {
    "zelk_read_file",
    "zelk_write_file",
    "zelk_edit_file",
    "zelk_list_files",
    "zelk_search_files",
    "zelk_glob",
    "zelk_terminal_send",
    "zelk_terminal_exec",
    "zelk_terminal_send_key",
    "zelk_git_diff",
    "zelk_git_stage",
    "zelk_git_unstage",
    "zelk_git_commit",
    "zelk_git_push",
    "zelk_git_pull",
    "zelk_git_status",
    "zelk_git_log",
    "zelk_git_branch_list",
    "zelk_git_branch_create",
    "zelk_git_branch_switch",
    "zelk_git_merge",
    "zelk_context_get",
    "zelk_semantic_search",
    "zelk_semantic_related",
    "zelk_browser_navigate",
    "zelk_browser_snapshot",
    "zelk_browser_run",
    "zelk_browser_click",
    "zelk_browser_type",
    "zelk_browser_eval",
    "zelk_browser_task_space_open",
    "zelk_browser_task_space_list",
    "zelk_browser_task_space_close",
    "zelk_browser_screenshot",
    "zelk_browser_fill",
    "zelk_browser_wait",
    "zelk_browser_tabs",
    "zelk_browser_url_get",
    "zelk_browser_find_role",
    "zelk_browser_find_label",
    "zelk_browser_find_placeholder",
    "zelk_browser_find_testid",
    "zelk_terminal_list",
    "zelk_terminal_read",
    "zelk_mesh_status",
    "zelk_mesh_list_peers",
    "zelk_mesh_board_messages",
    "zelk_mesh_dispatch_log",
    "zelk_mesh_dispatch_task",
    "zelk_mesh_complete_task",
    "zelk_mesh_fail_task",
    "zelk_mesh_list_tasks",
    "zelk_mesh_validate_evidence",
    "zelk_mesh_loop_start",
    "zelk_mesh_loop_tick",
    "zelk_mesh_loop_stop",
    "zelk_browser_ready",
    "zelk_browser_console",
    "zelk_browser_tab_switch",
    "zelk_browser_tab_close",
    "zelk_cli_session_list",
    "zelk_cli_session_read",
    "zelk_cli_session_inject",
    "zelk_mesh_read_peer",
    "zelk_mesh_dispatch",
    "zelk_mesh_handoff",
    "zelk_mesh_timeline",
    "zelk_workspace_create",
    "zelk_workspace_list",
    "zelk_surface_split",
    "zelk_apply_diff",
    "zelk_supervisor_status",
    "zelk_supervisor_run",
    "zelk_command_center_run",
    "zelk_open_file",
    "zelk_sidecar_prepare",
    "zelk_app_open",
    "zelk_spawn_subagent",
    "zelk_enter_plan_mode",
    "zelk_update_plan",
    "zelk_exit_plan_mode",
    "zelk_mcp_call_tool",
    "zelk_web_search",
    "zelk_generate_image",
    "zelk_generate_speech",
    "zelk_generate_music",
    "zelk_docs_query",
    "zelk_ui_status",
    "zelk_ui_observe",
    "zelk_ui_screenshot",
    "zelk_ui_click",
    "zelk_ui_type",
    "zelk_ui_key",
    "zelk_ui_find_roots",
    "zelk_ui_audit",
    "zelk_ui_search",
    "zelk_ui_inspect",
    "zelk_ui_wait",
    "zelk_ask_user",
    "zelk_lint_changes",
    "zelk_judge_eval",
    "zelk_pr_comment",
    "zelk_mcp_resources",
    "zelk_mcp_resource_read",
    "zelk_mcp_prompts",
    "zelk_mcp_prompt_get",
    "zelk_automation_list",
    "zelk_automation_runs",
    "zelk_browser_cookies",
    "zelk_browser_cookies_set",
    "zelk_canvas_list",
    "zelk_canvas_read",
    "zelk_canvas_upsert",
    "zelk_device_list",
    "zelk_device_open",
    "zelk_device_screenshot",
    "zelk_run_workflow",
    "zelk_inspect",
    "zelk_inbox_audit",
    "zelk_import_cli_plan",
    "zelk_invoke_skill",
    "zelk_sync_plan_to_cli",
    "zelk_list_peer_plans",
    "zelk_activate_peer_plan",
    "zelk_set_plan_sync_policy",
    "zelk_link_plan_to_goal",
    "zelk_update_goal",
    "zelk_goal_verify",
    "zelk_task_timeline",
    "zelk_browser_cookies_clear",
};

constexpr std::string_view kPrefix = "zelk_";

// The walking order, as runs of indices.
constexpr std::array<ToolName, kToolCount> walking_order() {
  struct Run {
    std::uint8_t first;
    std::uint8_t last;
  };
  // Both ends of a run are inclusive. Together the runs must cover each index from 0 to 129
  // exactly once: a missing index leaves a zero slot at the end, which reads as ReadFile, and a
  // repeated one pushes the writes past the array. With {63, 66} ahead of {53, 62}, MeshReadPeer
  // lands at position 53 and MeshLoopStart at 57.
  constexpr Run kRuns[] = {{0, 52},    {63, 66},   {53, 62},   {102, 109}, {129, 129},
                           {110, 115}, {119, 119}, {121, 128}, {120, 120}, {116, 118},
                           {67, 99},   {101, 101}, {100, 100}};
  std::array<ToolName, kToolCount> order{};
  std::size_t n = 0;
  for (const Run& run : kRuns) {
    for (unsigned i = run.first; i <= run.last; ++i) order[n++] = static_cast<ToolName>(i);
  }
  return order;
}

// Folds only `a`, so `lower` must already be in lower case. Bytes other than A to Z, those of
// UTF-8 sequences included, have to match exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The delimiters as UTF-8: " ' ) , ? ] U+FF0C U+3002.
constexpr std::string_view kDelimiters[] = {"\"",           "'",           ")", ",", "?", "]",
                                            "\xEF\xBC\x8C", "\xE3\x80\x82"};

// Gives the delimiter's length in bytes, 1 or 3, so that the caller removes a whole character; 0
// means there is none and ends the caller's loop.
std::size_t delimiter_at_start(std::string_view s) {
  for (std::string_view d : kDelimiters) {
    if (s.starts_with(d)) return d.size();
  }
  return 0;
}

std::size_t delimiter_at_end(std::string_view s) {
  for (std::string_view d : kDelimiters) {
    if (s.ends_with(d)) return d.size();
  }
  return 0;
}

}  // namespace

// The initialiser is a constant expression, so the array is filled before any dynamic
// initialisation runs.
const std::array<ToolName, kToolCount> ALL_TOOLS = walking_order();

std::optional<ToolName> tool_from_index(std::size_t index) {
  // Tested before the cast, which keeps only one byte: 256 would otherwise come out as ReadFile.
  if (index >= kToolCount) return std::nullopt;
  return static_cast<ToolName>(index);
}

std::string_view tool_name_as_str(ToolName tool) {
  const std::size_t i = tool_index(tool);
  return i < kToolCount ? kWireNames[i] : std::string_view{};
}

std::optional<ToolName> parse_tool_name(std::string_view name) {
  const std::string_view trimmed = text::trim_whitespace(name);
  // Only this alias ignores case: "Web_Search" is found here, while "Read_File" matches nothing in
  // the loop below.
  if (equals_ascii_nocase(trimmed, "web_search")) return ToolName::WebSearch;
  if (trimmed == "mcp__morvek__search" || trimmed == "mcp__morvek__web_search") {
    return ToolName::WebSearch;
  }
  for (ToolName tool : ALL_TOOLS) {
    const std::string_view wire = kWireNames[tool_index(tool)];
    if (trimmed == wire || trimmed == wire.substr(kPrefix.size())) return tool;
  }
  return std::nullopt;
}

// From "zelk_glob"), the first loop takes the leading quote and the second the comma, the bracket
// and the closing quote, one per turn. An opening bracket is not a delimiter and stays. A word
// made only of delimiters ends up empty. The result points into the caller's text, which must
// outlive it.
std::string_view trim_word_punctuation(std::string_view word) {
  while (const std::size_t n = delimiter_at_start(word)) word.remove_prefix(n);
  while (const std::size_t n = delimiter_at_end(word)) word.remove_suffix(n);
  return word;
}

}  // namespace zelk::tools
