// agent_chat_slash_commands and agent_chat_custom_commands_expand: the chat input's "/" menu
// and the prompt text of one custom command. Neither fails: what cannot be read is left out.
#include <array>
#include <nlohmann/json.hpp>

#include "agent/handlers.h"
#include "agent_state/workspace_roots.h"
#include "conversation/custom_commands.h"
#include "files/name_order.h"
#include "json/args.h"
#include "core/service.h"
#include "services/git_runner.h"
#include "text/utf8.h"

namespace zelk::agent {
namespace {

using Json = nlohmann::json;

struct BuiltInCommand {
  std::string_view command;
  std::string_view description;
};

// Menu rows keep this order, and each name carries its leading slash. The count must match the
// list: a larger one leaves empty entries at the end, and substr(1) on an empty command throws
// std::out_of_range.
constexpr std::array<BuiltInCommand, 23> kBuiltInCommands = {{
    {"/review", "Review changes for risks and regressions"},
    {"/fix", "Propose and apply a focused fix"},
    {"/explain", "Explain code or behavior"},
    {"/test", "Suggest or run relevant tests"},
    {"/commit", "Draft a commit message and next steps"},
    {"/edit", "Edit a file with specific changes"},
    {"/terminal", "Run a terminal command and explain output"},
    {"/search", "Search the codebase for patterns"},
    {"/diff", "Apply a diff patch to the workspace"},
    {"/refactor", "Improve code structure without changing behavior"},
    {"/optimize", "Profile and improve performance"},
    {"/docs", "Generate or improve documentation"},
    {"/history", "Find, summarize, or restore prior conversations"},
    {"/rollback", "Plan a safe rollback from chat or workspace state"},
    {"/attach", "Load files, folders, images, or pasted context"},
    {"/index", "Refresh or query semantic workspace indexes"},
    {"/permissions", "Review tool and software permission boundaries"},
    {"/model", "Switch or inspect the active model configuration"},
    {"/mode", "Switch chat, agent, plan, or execution mode"},
    {"/mcp", "Inspect MCP server/tool context"},
    {"/skills", "Discover available skills and when to use them"},
    {"/workflow", "Run multi-agent orchestration pack (pr-review, deep-research, \u2026)"},
    {"/workflows", "List orchestration catalog and recent runs"},
}};

// Takes the name without its slash and compares it exactly: "fix" matches "/fix", while "Fix" or
// "/fix" matches nothing.
bool is_built_in_name(std::string_view name) {
  for (const auto& built_in : kBuiltInCommands) {
    if (built_in.command.substr(1) == name) return true;
  }
  return false;
}

// Both handlers load through here, so the menu and the expansion look in the same places. Nothing
// is kept between calls: each request loads again.
std::vector<conversation::CustomCommand> load_commands(const std::optional<std::string>& root) {
  return conversation::load_custom_commands(root, conversation::user_local_data_dir(),
                                            conversation::user_home_dir());
}

// The checked-out branch of the workspace, when git can tell; every failure means none, and
// git runs only in a root the path policy admits, as for the git commands.
std::optional<std::string> current_branch(core::CoreService& core, const std::string& root) {
  auto checked = core.services().path_policy().check_root(root);
  if (!checked) return std::nullopt;
  auto run = services::run_git(*checked, services::git_reads({"rev-parse", "--abbrev-ref", "HEAD"}));
  // In a repository without commits git cannot resolve HEAD and exits non-zero, which ends here as
  // no branch.
  if (!run || run->exit_code != 0) return std::nullopt;
  // Git ends its output with a newline, which would otherwise become part of the branch name.
  std::string branch(text::trim_whitespace(run->stdout));
  if (branch.empty()) return std::nullopt;
  return branch;
}

}  // namespace

protocol::Answer chat_slash_commands(const Json& args, AgentContext& ctx) {
  Json rows = Json::array();
  for (const auto& built_in : kBuiltInCommands) {
    rows.push_back({{"command", built_in.command}, {"description", built_in.description}});
  }
  const auto root = agent_state::workspace_root_from_args(*ctx.core, args);
  // The cap applies before built-in names are left out, so such a name costs a row.
  const auto found = conversation::search_custom_commands(load_commands(root), "",
                                                          conversation::kMaxCustomCommands);
  for (const auto& command : found) {
    // Skipped so that the menu doesn't list one name twice; the built-in row is already in place.
    if (is_built_in_name(command.name)) continue;
    rows.push_back({{"argumentHint", command.argument_hint},
                    {"command", "/" + command.name},
                    {"custom", true},
                    {"description", command.description},
                    {"source", command.source}});
  }
  return rows;
}

protocol::Answer chat_custom_commands_expand(const Json& args, AgentContext& ctx) {
  // A view into the text held by args, not a copy. It stays empty when the key is missing or holds
  // no string.
  std::string_view given;
  if (args.is_object()) {
    if (auto it = args.find("command"); it != args.end() && it->is_string())
      given = it->get_ref<const std::string&>();
  }
  while (given.starts_with('/')) given.remove_prefix(1);
  // Only the given side is folded, so a loaded name has to be in lower case already to match.
  // "//Deploy" loses both slashes and looks for "deploy".
  const std::string name = files::lower_case_full(given);
  // A missing command and a lone "/" both end here, with a null prompt rather than an error.
  if (name.empty()) return Json{{"prompt", nullptr}};

  const std::string arguments =
      json::arg_string_any(args, {"query", "arguments", "args"}).value_or(std::string());
  const auto root = agent_state::workspace_root_from_args(*ctx.core, args);
  // The first match wins. Neither the menu's cap nor its built-in check applies here, so a custom
  // command the menu left out can still be expanded.
  for (const auto& command : load_commands(root)) {
    if (command.name != name) continue;
    // Git runs only once a command has matched, so an unknown name starts no process. Without a
    // root there is no branch to ask for.
    const auto branch = root ? current_branch(*ctx.core, *root) : std::nullopt;
    return Json{{"prompt", conversation::expand_custom_command(command, arguments, root, branch)}};
  }
  return Json{{"prompt", nullptr}};
}

}  // namespace zelk::agent
