// agent_chat_tools: every agent tool with its catalogue description and the fixed grade
// the tool picker shows. That grade serves only this listing; whether a call needs approval
// in a conversation is the mode gate's.
#include <array>
#include <nlohmann/json.hpp>

#include "agent/handlers.h"
#include "tools/names.h"

namespace zelk::agent {
namespace {

// Only two grades exist because chat_tools turns the grade into text with a single test: Confirm
// becomes "Confirm" and whatever is left becomes "Safe". A third value added here would therefore
// be listed as "Safe" until that test is widened as well. Safe comes first, which also makes it
// the value of a zero-initialised grade.
enum class Grade { Safe, Confirm };

// One row of the table below. It stays a plain aggregate of a view and an enum so that the whole
// table can be constexpr. The array's size is tools::kToolCount: one row too many does not
// compile, but std::array accepts too few and fills the rest with an empty name and Grade::Safe.
// So a tool that raises the count needs its own row here, or the listing ends in a blank one.
struct ListedTool {
  // Points at a string literal, which lives as long as the program, so a row owns nothing. It has
  // to be spelled just as tools::parse_tool_name knows it, since that lookup is how the row finds
  // its description.
  std::string_view name;
  // Set by hand for each row and not derived from the tool itself, so a tool whose effects change
  // needs its row looked at too.
  Grade grade;
};

// The picker's order, which is neither the catalogue's walking order nor the index order.
constexpr std::array<ListedTool, tools::kToolCount> kListing = {{
    {"zelk_read_file", Grade::Safe},
    {"zelk_write_file", Grade::Confirm},
    {"zelk_edit_file", Grade::Confirm},
    {"zelk_list_files", Grade::Safe},
    {"zelk_search_files", Grade::Safe},
    {"zelk_glob", Grade::Safe},
    {"zelk_terminal_send", Grade::Confirm},
    {"zelk_terminal_exec", Grade::Confirm},
    {"zelk_terminal_send_key", Grade::Confirm},
    {"zelk_git_diff", Grade::Safe},
    {"zelk_git_stage", Grade::Confirm},
    {"zelk_git_unstage", Grade::Confirm},
    {"zelk_git_commit", Grade::Confirm},
    {"zelk_git_push", Grade::Confirm},
    {"zelk_git_pull", Grade::Confirm},
    {"zelk_git_status", Grade::Safe},
    {"zelk_git_log", Grade::Safe},
    {"zelk_git_branch_list", Grade::Safe},
    {"zelk_git_branch_create", Grade::Confirm},
    {"zelk_git_branch_switch", Grade::Confirm},
    {"zelk_git_merge", Grade::Confirm},
    {"zelk_context_get", Grade::Safe},
    {"zelk_semantic_search", Grade::Safe},
    {"zelk_semantic_related", Grade::Safe},
    {"zelk_browser_navigate", Grade::Confirm},
    {"zelk_browser_snapshot", Grade::Safe},
    {"zelk_browser_run", Grade::Confirm},
    {"zelk_browser_click", Grade::Confirm},
    {"zelk_browser_type", Grade::Confirm},
    {"zelk_browser_eval", Grade::Confirm},
    {"zelk_browser_task_space_open", Grade::Confirm},
    {"zelk_browser_task_space_list", Grade::Safe},
    {"zelk_browser_task_space_close", Grade::Confirm},
    {"zelk_browser_screenshot", Grade::Safe},
    {"zelk_browser_fill", Grade::Confirm},
    {"zelk_browser_wait", Grade::Safe},
    {"zelk_browser_tabs", Grade::Safe},
    {"zelk_browser_url_get", Grade::Safe},
    {"zelk_browser_find_role", Grade::Safe},
    {"zelk_browser_find_label", Grade::Safe},
    {"zelk_browser_find_placeholder", Grade::Safe},
    {"zelk_browser_find_testid", Grade::Safe},
    {"zelk_terminal_list", Grade::Safe},
    {"zelk_terminal_read", Grade::Safe},
    {"zelk_mesh_status", Grade::Safe},
    {"zelk_mesh_list_peers", Grade::Safe},
    {"zelk_mesh_board_messages", Grade::Safe},
    {"zelk_mesh_dispatch_log", Grade::Safe},
    {"zelk_mesh_dispatch_task", Grade::Confirm},
    {"zelk_mesh_complete_task", Grade::Confirm},
    {"zelk_mesh_fail_task", Grade::Confirm},
    {"zelk_mesh_list_tasks", Grade::Safe},
    {"zelk_mesh_validate_evidence", Grade::Safe},
    {"zelk_mesh_read_peer", Grade::Safe},
    {"zelk_mesh_dispatch", Grade::Confirm},
    {"zelk_mesh_handoff", Grade::Confirm},
    {"zelk_mesh_timeline", Grade::Safe},
    {"zelk_mesh_loop_start", Grade::Confirm},
    {"zelk_mesh_loop_tick", Grade::Safe},
    {"zelk_mesh_loop_stop", Grade::Confirm},
    {"zelk_browser_ready", Grade::Safe},
    {"zelk_browser_console", Grade::Safe},
    {"zelk_browser_tab_switch", Grade::Confirm},
    {"zelk_browser_tab_close", Grade::Confirm},
    {"zelk_cli_session_list", Grade::Safe},
    {"zelk_cli_session_read", Grade::Safe},
    {"zelk_cli_session_inject", Grade::Confirm},
    {"zelk_mcp_resources", Grade::Safe},
    {"zelk_mcp_resource_read", Grade::Safe},
    {"zelk_mcp_prompts", Grade::Safe},
    {"zelk_mcp_prompt_get", Grade::Safe},
    {"zelk_automation_list", Grade::Safe},
    {"zelk_automation_runs", Grade::Safe},
    {"zelk_browser_cookies", Grade::Safe},
    {"zelk_browser_cookies_set", Grade::Confirm},
    {"zelk_browser_cookies_clear", Grade::Confirm},
    {"zelk_canvas_list", Grade::Safe},
    {"zelk_canvas_read", Grade::Safe},
    {"zelk_canvas_upsert", Grade::Confirm},
    {"zelk_device_list", Grade::Safe},
    {"zelk_device_open", Grade::Confirm},
    {"zelk_device_screenshot", Grade::Safe},
    {"zelk_import_cli_plan", Grade::Safe},
    {"zelk_sync_plan_to_cli", Grade::Confirm},
    {"zelk_list_peer_plans", Grade::Safe},
    {"zelk_activate_peer_plan", Grade::Safe},
    {"zelk_set_plan_sync_policy", Grade::Safe},
    {"zelk_link_plan_to_goal", Grade::Safe},
    {"zelk_update_goal", Grade::Safe},
    {"zelk_goal_verify", Grade::Safe},
    {"zelk_task_timeline", Grade::Safe},
    {"zelk_invoke_skill", Grade::Safe},
    {"zelk_run_workflow", Grade::Safe},
    {"zelk_inspect", Grade::Safe},
    {"zelk_inbox_audit", Grade::Safe},
    {"zelk_workspace_create", Grade::Confirm},
    {"zelk_workspace_list", Grade::Safe},
    {"zelk_surface_split", Grade::Confirm},
    {"zelk_apply_diff", Grade::Confirm},
    {"zelk_supervisor_status", Grade::Safe},
    {"zelk_supervisor_run", Grade::Confirm},
    {"zelk_command_center_run", Grade::Confirm},
    {"zelk_open_file", Grade::Safe},
    {"zelk_sidecar_prepare", Grade::Safe},
    {"zelk_app_open", Grade::Confirm},
    {"zelk_spawn_subagent", Grade::Safe},
    {"zelk_enter_plan_mode", Grade::Safe},
    {"zelk_update_plan", Grade::Safe},
    {"zelk_exit_plan_mode", Grade::Safe},
    {"zelk_mcp_call_tool", Grade::Confirm},
    {"zelk_web_search", Grade::Safe},
    {"zelk_generate_image", Grade::Safe},
    {"zelk_generate_speech", Grade::Safe},
    {"zelk_generate_music", Grade::Safe},
    {"zelk_docs_query", Grade::Safe},
    {"zelk_ui_status", Grade::Safe},
    {"zelk_ui_observe", Grade::Safe},
    {"zelk_ui_screenshot", Grade::Safe},
    {"zelk_ui_click", Grade::Confirm},
    {"zelk_ui_type", Grade::Confirm},
    {"zelk_ui_key", Grade::Confirm},
    {"zelk_ui_find_roots", Grade::Safe},
    {"zelk_ui_audit", Grade::Safe},
    {"zelk_ui_search", Grade::Safe},
    {"zelk_ui_inspect", Grade::Safe},
    {"zelk_ui_wait", Grade::Safe},
    {"zelk_ask_user", Grade::Safe},
    {"zelk_lint_changes", Grade::Safe},
    {"zelk_pr_comment", Grade::Confirm},
    {"zelk_judge_eval", Grade::Safe},
}};

}  // namespace

// Neither the arguments nor the context is read, so the listing is the same for each conversation
// and mode. The answer is a JSON array with one object per table row, and the function has no
// error path of its own: a name that cannot be resolved still gets its row.
protocol::Answer chat_tools(const nlohmann::json&, AgentContext&) {
  nlohmann::json rows = nlohmann::json::array();
  // The JSON array keeps the order of the table, so moving a row in kListing moves the tool in the
  // picker.
  for (const auto& listed : kListing) {
    // The table holds names and not tool values, so each name is parsed back on every call. The
    // result is optional, and dereferencing it is allowed only behind the test in the next
    // statement.
    const auto tool = tools::parse_tool_name(listed.name);
    // Each inner pair starts with a string, which is what makes the JSON library build an object
    // here and not an array of arrays. The row {"zelk_git_push", Grade::Confirm} gives "grade":
    // "Confirm" and "name": "zelk_git_push" beside its description. For a name that does not
    // parse, the description is an empty text, never null, so the three keys hold strings in every
    // row.
    rows.push_back({{"description", tool ? tools::tool_description(*tool) : std::string_view()},
                    {"grade", listed.grade == Grade::Confirm ? "Confirm" : "Safe"},
                    {"name", listed.name}});
  }
  return rows;
}

}  // namespace zelk::agent
