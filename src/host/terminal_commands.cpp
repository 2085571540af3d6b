/*
 * Turns the terminal and surface commands into calls on the core service. A handler checks the
 * arguments it requires first, and the first failure becomes the error answer, so the core is not
 * asked to act on a surface when its arguments are incomplete. Results go back as JSON; commands
 * with nothing to report answer null. The handlers keep no state of their own and reach the core
 * through the host states passed to them.
 */
#include "host/terminal_commands.h"

#include <nlohmann/json.hpp>

#include "core/service.h"
#include "core/spawn_spec.h"
#include "core/terminal_control.h"
#include "core/terminal_io.h"
#include "core/terminal_spawn.h"
#include "core/terminal_status.h"
#include "host/host_states.h"
#include "host/spawn_args.h"
#include "json/args.h"

namespace zelk::host {
namespace {

using json::arg_string_any;
using json::required;

// Gives the surface handle or the error "surface required"; callers must test the result before
// dereferencing it.
auto surface_arg(const nlohmann::json& args) {
  return required(arg_string_any(args, {"surface"}), "surface required");
}

Answer info_answer(core::Result<terminal::TerminalSessionInfo> info) {
  if (!info) return std::unexpected(std::move(info.error()));
  return nlohmann::json(*info);
}

// A member that is present and not null.
const nlohmann::json* given(const nlohmann::json& args, std::string_view key) {
  // Looking a key up in an array or a scalar would not work, so arguments that are not an object
  // count as having no members.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  // An explicit null counts as absent: {"data": "ls", "bytes": null} is plain data input, not a
  // clash of the two forms.
  if (it == args.end() || it->is_null()) return nullptr;
  // The pointer refers into `args` and is valid only while that object lives unchanged.
  return &*it;
}

Answer terminal_list(const nlohmann::json&, HostStates& states) {
  return nlohmann::json(core::list_terminals(*states.core));
}

Answer terminal_spawn(const nlohmann::json& args, HostStates& states) {
  auto spec = core::build_terminal_spawn_spec(*states.core, read_spawn_inputs(args, true));
  if (!spec) return std::unexpected(spec.error());
  return info_answer(
      core::spawn_terminal(*states.core, std::move(*spec), arg_string_any(args, {"workspace"})));
}

Answer terminal_write(const nlohmann::json& args, HostStates& states) {
  auto surface = surface_arg(args);
  if (!surface) return std::unexpected(surface.error());
  // The whole input is parsed before anything is written, so a bad entry late in `bytes` leaves
  // the terminal without a partial write.
  auto bytes = parse_terminal_input(args);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = core::write_terminal_input(*states.core, *surface, *bytes); !written) {
    return std::unexpected(written.error());
  }
  return nullptr;
}

Answer terminal_resize(const nlohmann::json& args, HostStates& states) {
  auto surface = surface_arg(args);
  if (!surface) return std::unexpected(surface.error());
  // Both sizes are required; columns are checked first, so a request lacking both is answered with
  // "cols required".
  auto cols = required(json::arg_port_any(args, {"cols"}), "cols required");
  if (!cols) return std::unexpected(cols.error());
  auto rows = required(json::arg_port_any(args, {"rows"}), "rows required");
  if (!rows) return std::unexpected(rows.error());
  if (auto resized = core::resize_terminal(*states.core, *surface, *cols, *rows); !resized) {
    return std::unexpected(resized.error());
  }
  return nullptr;
}

Answer terminal_kill(const nlohmann::json& args, HostStates& states) {
  auto surface = surface_arg(args);
  if (!surface) return std::unexpected(surface.error());
  if (auto killed = core::destroy_surface(*states.core, *surface); !killed) {
    return std::unexpected(killed.error());
  }
  return nullptr;
}

Answer terminal_restart(const nlohmann::json& args, HostStates& states) {
  auto surface = surface_arg(args);
  if (!surface) return std::unexpected(surface.error());
  return info_answer(core::restart_terminal(*states.core, *surface));
}

Answer terminal_update_metadata(const nlohmann::json& args, HostStates& states) {
  auto surface = surface_arg(args);
  if (!surface) return std::unexpected(surface.error());
  // Title and cwd are passed on as optional values without a check here, so a request may carry
  // just one of them.
  return info_answer(core::update_terminal_metadata(
      *states.core, *surface, arg_string_any(args, {"title"}), arg_string_any(args, {"cwd"})));
}

Answer terminal_profiles(const nlohmann::json& args, HostStates& states) {
  const bool refresh = json::arg_bool_any(args, {"refresh"}, false);
  return nlohmann::json(states.core->list_terminal_profiles(refresh));
}

Answer workspace_ensure_terminal(const nlohmann::json& args, HostStates& states) {
  auto workspace = required(arg_string_any(args, {"workspace", "handle"}), "workspace required");
  if (!workspace) return std::unexpected(workspace.error());
  return core::ensure_workspace_terminal(*states.core, *workspace);
}

}  // namespace

// Yields the raw bytes to write, from exactly one of `data` (text) or `bytes` (numbers). For
// example, bytes [27, 91, 65] become the three-byte string ESC [ A. An empty string or array is
// accepted and yields empty input; only a missing or null member counts as not given.
std::expected<std::string, std::string> parse_terminal_input(const nlohmann::json& args) {
  const nlohmann::json* data = given(args, "data");
  const nlohmann::json* bytes = given(args, "bytes");
  if (data && bytes) return std::unexpected("data and bytes cannot both be provided");
  if (bytes) {
    if (!bytes->is_array()) return std::unexpected("bytes must be an array");
    std::string out;
    out.reserve(bytes->size());
    for (const auto& entry : *bytes) {
      // The JSON parser stores non-negative integers as unsigned, so 65 passes while -1 and 65.0
      // are refused. A value built in C++ from a signed int is refused too, even when positive.
      if (!entry.is_number_unsigned()) return std::unexpected("bytes entries must be numbers");
      const auto value = entry.get<std::uint64_t>();
      // Checked before the narrowing cast: 255 is kept as one byte, whereas 256 would otherwise
      // wrap to 0.
      if (value > 255) return std::unexpected("byte value out of range");
      out.push_back(static_cast<char>(value));
    }
    return out;
  }
  if (data) {
    if (!data->is_string()) return std::unexpected("data must be a string");
    return data->get<std::string>();
  }
  return std::unexpected("data or bytes is required");
}

// The surface_* names share handlers with their terminal_* counterparts, so a change to one
// changes both. The keys are views of string literals, which outlive the table. emplace leaves an
// existing entry in place, so a name already present keeps its earlier handler.
void add_terminal_commands(std::unordered_map<std::string_view, CoreHandler>& table) {
  table.emplace("terminal_list", terminal_list);
  table.emplace("terminal_spawn", terminal_spawn);
  table.emplace("terminal_write", terminal_write);
  table.emplace("surface_write", terminal_write);
  table.emplace("terminal_resize", terminal_resize);
  table.emplace("surface_resize", terminal_resize);
  table.emplace("terminal_kill", terminal_kill);
  table.emplace("surface_destroy", terminal_kill);
  table.emplace("terminal_restart", terminal_restart);
  table.emplace("terminal_update_metadata", terminal_update_metadata);
  table.emplace("terminal_profiles", terminal_profiles);
  table.emplace("workspace_ensure_terminal", workspace_ensure_terminal);
}

}  // namespace zelk::host
