/*
 * The core service is wrapped here into the callbacks that the built-in tools and the prompt's git
 * runs expect. Both the path check and the root check refresh the policy's roots before asking it,
 * so a verdict reflects the workspaces at the time of the call. The callbacks hold a reference to
 * the core and keep no state of their own.
 */
#include "turn/workspace_callbacks.h"

#include <nlohmann/json.hpp>

#include "core/service.h"
#include "core/workspace_ops.h"
#include "json/text_parser.h"
#include "services/path_policy.h"
#include "tools/path_resolver.h"

namespace zelk::turn {

std::expected<std::string, std::string> check_path_in_workspace_roots(core::CoreService& core,
                                                                      const std::string& path,
                                                                      bool for_write) {
  // Folders created since the last rebuild count, removed ones no longer do.
  core.refresh_workspace_roots();
  return tools::check_tool_path(core.services().path_policy(), path, for_write);
}

std::expected<std::string, std::string> render_workspace_list_json(core::CoreService& core) {
  auto summaries = core::list_workspaces(core);
  // Only the error's text goes on to the tool. Having no workspaces is not an error and renders as
  // an empty array.
  if (!summaries) return std::unexpected(summaries.error().text);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& summary : *summaries) list.push_back(workspace::to_json(summary));
  return zelk::json::dump_pretty(list);
}

tools::ResolvePath workspace_path_check(core::CoreService& core) {
  return [&core](const std::string& path, bool for_write) {
    return check_path_in_workspace_roots(core, path, for_write);
  };
}

prompt::PromptRootCheck workspace_root_check(core::CoreService& core) {
  return [&core](const std::string& root) {
    // This check asks the policy directly and not through check_path_in_workspace_roots, so it
    // needs its own refresh.
    core.refresh_workspace_roots();
    return core.services().path_policy().check_root(root, services::PathCheckMode::Strict);
  };
}

tools::ListWorkspaces workspace_lister(core::CoreService& core) {
  return [&core] { return render_workspace_list_json(core); };
}

}  // namespace zelk::turn
