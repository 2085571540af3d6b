/*
 * Finds where a waiting git push would go by asking git itself inside the checked workspace root.
 * Each step that fails gives none and no error text, so a caller can't tell a refused root from a
 * failed run.
 */
#include "turn/push_approval.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/service.h"
#include "json/args.h"
#include "json/text_parser.h"
#include "services/git_runner.h"
#include "services/path_policy.h"

namespace zelk::turn {

std::optional<std::string> push_url_for_approval(
    core::CoreService& core, const tools::ToolInvocation& invocation,
    const std::optional<runtime::CancellationToken>& cancel) {
  if (invocation.tool_name != "zelk_git_push") return std::nullopt;
  auto args = ::zelk::json::parse_text(invocation.arguments_json);
  if (!args || !args->is_object()) return std::nullopt;
  const auto remote = ::zelk::json::arg_string_any(*args, {"remote"}).value_or("origin");
  auto root = core.services().path_policy().check_root(invocation.workspace_root.value_or("."),
                                                       services::PathCheckMode::Strict);
  if (!root) return std::nullopt;
  services::GitRunLimits limits;
  // Git gets ten seconds at most, so a hanging run can't hold up the approval for long.
  limits.timeout = std::chrono::seconds(10);
  limits.cancel = cancel;
  return services::git_push_url(*root, remote, limits);
}

}  // namespace zelk::turn
