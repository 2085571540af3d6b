/*
 * Answers the pane commands by reading JSON arguments, turning them into typed values and calling
 * the matching operation on the service. Required handles are checked first, then a terminal's
 * spawn spec is built, and only then is the operation called, so a bad argument is refused before
 * the workspace is touched. Handles are passed on as text, and the operations parse them. The
 * first failure is returned as the command's error.
 */
#include "core/pane_commands.h"

#include <nlohmann/json.hpp>

#include "core/pane_ops.h"
#include "core/service.h"
#include "core/spawn_args.h"
#include "core/spawn_spec.h"
#include "json/args.h"
#include "text/ascii.h"

namespace zelk::core {

using protocol::Answer;
namespace {

using json::arg_string_any;
using json::required;

// Accepts the workspace handle under either name; only its presence is checked here, not its form.
auto workspace_arg(const nlohmann::json& args) {
  return required(arg_string_any(args, {"workspace", "handle"}), "workspace required");
}

auto pane_arg(const nlohmann::json& args) {
  return required(arg_string_any(args, {"pane"}), "pane required");
}

Answer pane_create(const nlohmann::json& args, CoreService& core) {
  auto workspace = workspace_arg(args);
  if (!workspace) return std::unexpected(workspace.error());
  const auto type =
      parse_surface_type(arg_string_any(args, {"surface_type", "surfaceType", "type"}));
  const auto direction =
      parse_split_direction(arg_string_any(args, {"split", "direction", "splitDirection"}));
  // Stays empty for browser, file and markdown surfaces, which start no shell; create_surface
  // reads it for terminals alone.
  std::optional<core::TerminalSpawnSpec> spec;
  if (type == workspace::SurfaceType::Terminal) {
    auto built = core::build_terminal_spawn_spec(core, read_spawn_inputs(args, false));
    if (!built) return std::unexpected(built.error());
    spec = std::move(*built);
  }
  auto ref = core::create_surface(core, *workspace, type, direction, std::move(spec));
  if (!ref) return std::unexpected(ref.error());
  return workspace::to_json(*ref);
}

Answer pane_split(const nlohmann::json& args, CoreService& core) {
  auto workspace = workspace_arg(args);
  if (!workspace) return std::unexpected(workspace.error());
  auto pane = pane_arg(args);
  if (!pane) return std::unexpected(pane.error());
  const auto parsed = parse_split_direction(arg_string_any(args, {"direction", "split"}));
  // A split must have a direction, so a missing or unknown one becomes Horizontal. pane_create
  // differs: it passes the missing direction on as none.
  const auto direction = parsed == workspace::SplitDirection::Vertical
                             ? workspace::SplitDirection::Vertical
                             : workspace::SplitDirection::Horizontal;
  auto spec = core::build_terminal_spawn_spec(core, read_spawn_inputs(args, false));
  if (!spec) return std::unexpected(spec.error());
  auto split = core::split_pane(core, *workspace, *pane, direction, std::move(*spec));
  if (!split) return std::unexpected(split.error());
  return workspace::to_json(*split);
}

Answer pane_close(const nlohmann::json& args, CoreService& core) {
  auto workspace = workspace_arg(args);
  if (!workspace) return std::unexpected(workspace.error());
  auto pane = pane_arg(args);
  if (!pane) return std::unexpected(pane.error());
  if (auto closed = core::close_pane(core, *workspace, *pane); !closed) {
    return std::unexpected(closed.error());
  }
  // Success carries no data, so the answer is JSON null.
  return nullptr;
}

}  // namespace

std::optional<workspace::SplitDirection> parse_split_direction(
    const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  // Lowered once so that the comparisons below can be exact: "Col" becomes "col" and gives
  // Vertical.
  const std::string lowered = text::ascii_lower(*text);
  if (lowered == "h" || lowered == "row" || lowered == "horizontal") {
    return workspace::SplitDirection::Horizontal;
  }
  if (lowered == "v" || lowered == "col" || lowered == "column" || lowered == "vertical") {
    return workspace::SplitDirection::Vertical;
  }
  // An unknown word is not an error here; each caller decides what none means.
  return std::nullopt;
}

workspace::SurfaceType parse_surface_type(const std::optional<std::string>& text) {
  if (!text || text->empty()) return workspace::SurfaceType::Terminal;
  const std::string lowered = text::ascii_lower(*text);
  if (lowered == "browser") return workspace::SurfaceType::Browser;
  if (lowered == "file") return workspace::SurfaceType::File;
  if (lowered == "md" || lowered == "markdown") return workspace::SurfaceType::Markdown;
  // "terminal" itself lands here too, together with misspelt types, so a typing error opens a
  // terminal instead of failing.
  return workspace::SurfaceType::Terminal;
}

void add_pane_commands(protocol::CommandTable& table,
                       const std::shared_ptr<core::CoreService>& core) {
  table.add("pane_create", protocol::bind(core, pane_create));
  // The same function under a second name: creating a surface also creates the pane that holds it.
  table.add("surface_create", protocol::bind(core, pane_create));
  table.add("pane_split", protocol::bind(core, pane_split));
  table.add("pane_close", protocol::bind(core, pane_close));
}

}  // namespace zelk::core
