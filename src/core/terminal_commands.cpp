/*
 * Answers terminal requests that arrive as JSON: a handler picks its arguments out of the object,
 * calls the matching core function and turns the result into JSON or an error text. Arguments are
 * read first, so a write, resize, kill or restart that lacks one is refused before a terminal is
 * touched. Writes and resizes have two forms built on the same steps, a quick one whose answer may
 * still be to come and a plain one that returns a finished answer. The handlers keep no state of
 * their own; what lasts is in the service they are given.
 */
#include "core/terminal_commands.h"

#include <nlohmann/json.hpp>

#include "core/service.h"
#include "core/spawn_args.h"
#include "core/spawn_spec.h"
#include "core/terminal_control.h"
#include "core/terminal_io.h"
#include "core/terminal_spawn.h"
#include "core/terminal_status.h"
#include "json/args.h"

namespace zelk::core {

using protocol::Answer;
namespace {

using json::arg_string_any;
using json::required;

// Only asks that a handle was given; for resize, kill, restart and metadata the core call parses
// it and reports a malformed one.
auto surface_arg(const nlohmann::json& args) {
  return required(arg_string_any(args, {"surface"}), "surface required");
}

Answer info_answer(core::Result<terminal::TerminalSessionInfo> info) {
  if (!info) return std::unexpected(std::move(info.error()));
  return nlohmann::json(*info);
}

// A member that is present and not null.
const nlohmann::json* given(const nlohmann::json& args, std::string_view key) {
  // Arguments that are not an object count as holding no member. The pointer returned leads into
  // `args` and lasts no longer than it does.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

Answer terminal_list(const nlohmann::json&, CoreService& core) {
  return nlohmann::json(core::list_terminals(core));
}

Answer terminal_spawn(const nlohmann::json& args, CoreService& core) {
  auto spec = core::build_terminal_spawn_spec(core, read_spawn_inputs(args, true));
  if (!spec) return std::unexpected(spec.error());
  // The workspace goes on as an optional, so a request that names none is not refused here.
  return info_answer(
      core::spawn_terminal(core, std::move(*spec), arg_string_any(args, {"workspace"})));
}

// The quick forms run on the thread that read the request, so a write or resize takes its
// place in the terminal's order as it is read, and a keystroke the shell takes at once is
// answered there with no hand-off before the shell sees it. The plain write waits for the
// same answer.
protocol::QuickAnswer write_now(const nlohmann::json& args, CoreService& core) {
  auto surface = surface_arg(args);
  if (!surface) return Answer(std::unexpected(surface.error()));
  auto bytes = parse_terminal_input(args);
  if (!bytes) return Answer(std::unexpected(bytes.error()));
  // Maps the result whether it is there already or comes later. The function captures nothing, so
  // it may run after `args` and the parsed bytes are gone; success is answered with JSON null.
  return runtime::map_answer(core::write_terminal_input_now(core, *surface, *bytes),
                             [](const Result<void>& written) -> Answer {
                               if (!written) return std::unexpected(written.error());
                               return nullptr;
                             });
}

Answer terminal_write(const nlohmann::json& args, CoreService& core) {
  return runtime::resolve(write_now(args, core));
}

protocol::QuickAnswer terminal_write_quick(const nlohmann::json& args,
                                           const std::shared_ptr<CoreService>& core) {
  return write_now(args, *core);
}

// A resize request once its three members are known to be present. Zero is not looked for here:
// core refuses it, and raises a size below its least.
struct ResizeArgs {
  std::string surface;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};

// The arguments in the order their errors are reported.
Result<ResizeArgs> read_resize_args(const nlohmann::json& args) {
  // Stops at the first problem, so a request with neither cols nor rows is answered "cols
  // required".
  auto surface = surface_arg(args);
  if (!surface) return std::unexpected(surface.error());
  auto cols = required(json::arg_port_any(args, {"cols"}), "cols required");
  if (!cols) return std::unexpected(cols.error());
  auto rows = required(json::arg_port_any(args, {"rows"}), "rows required");
  if (!rows) return std::unexpected(rows.error());
  return ResizeArgs{std::move(*surface), *cols, *rows};
}

// Drops the flag inside the result: false, when the terminal took no new size, answers null just
// as true does.
Answer resize_answer(const Result<bool>& resized) {
  if (!resized) return std::unexpected(resized.error());
  return nullptr;
}

Answer terminal_resize(const nlohmann::json& args, CoreService& core) {
  auto resize = read_resize_args(args);
  if (!resize) return std::unexpected(resize.error());
  return resize_answer(core::resize_terminal(core, resize->surface, resize->cols, resize->rows));
}

protocol::QuickAnswer terminal_resize_quick(const nlohmann::json& args,
                                            const std::shared_ptr<CoreService>& core) {
  auto resize = read_resize_args(args);
  if (!resize) return Answer(std::unexpected(resize.error()));
  // Hands on the shared pointer, not a reference: when the terminal answers later, a job stores
  // the size after this call has returned, and its copy keeps the service alive until then.
  return runtime::map_answer(
      core::resize_terminal_now(core, resize->surface, resize->cols, resize->rows), resize_answer);
}

Answer terminal_kill(const nlohmann::json& args, CoreService& core) {
  auto surface = surface_arg(args);
  if (!surface) return std::unexpected(surface.error());
  // `!killed` tests for an error, not for the bool inside. A surface with no session to stop gives
  // false, which also answers null.
  if (auto killed = core::destroy_surface(core, *surface); !killed) {
    return std::unexpected(killed.error());
  }
  return nullptr;
}

Answer terminal_restart(const nlohmann::json& args, CoreService& core) {
  auto surface = surface_arg(args);
  if (!surface) return std::unexpected(surface.error());
  // Returns once the new shell has started and the workspace is saved. If the shell cannot start,
  // core marks the surface failed and the caller gets that error.
  return info_answer(core::restart_terminal(core, *surface));
}

Answer terminal_update_metadata(const nlohmann::json& args, CoreService& core) {
  auto surface = surface_arg(args);
  if (!surface) return std::unexpected(surface.error());
  // An absent title or cwd leaves the stored one as it is; with both absent nothing changes and
  // the current info comes back.
  return info_answer(core::update_terminal_metadata(core, *surface, arg_string_any(args, {"title"}),
                                                    arg_string_any(args, {"cwd"})));
}

Answer terminal_profiles(const nlohmann::json& args, CoreService& core) {
  const bool refresh = json::arg_bool_any(args, {"refresh"}, false);
  return nlohmann::json(core.list_terminal_profiles(refresh));
}

Answer workspace_ensure_terminal(const nlohmann::json& args, CoreService& core) {
  auto workspace = required(arg_string_any(args, {"workspace", "handle"}), "workspace required");
  if (!workspace) return std::unexpected(workspace.error());
  return core::ensure_workspace_terminal(core, *workspace);
}

}  // namespace

std::expected<std::string, std::string> parse_terminal_input(const nlohmann::json& args) {
  const nlohmann::json* data = given(args, "data");
  const nlohmann::json* bytes = given(args, "bytes");
  // Comes before the type checks, so giving both is refused even when one is malformed. A null
  // does not count: null data with bytes [3] is a valid write.
  if (data && bytes) return std::unexpected("data and bytes cannot both be provided");
  if (bytes) {
    if (!bytes->is_array()) return std::unexpected("bytes must be an array");
    std::string out;
    out.reserve(bytes->size());
    for (const auto& entry : *bytes) {
      // The JSON parser stores whole numbers from zero up as unsigned, so -1 and 3.0 fail here,
      // while 300 passes and fails the range check. [104, 105, 13] becomes "hi" and a carriage
      // return.
      if (!entry.is_number_unsigned()) return std::unexpected("bytes entries must be numbers");
      // Read at full width: narrowed to a byte first, 256 would turn into 0 and pass the check.
      const auto value = entry.get<std::uint64_t>();
      if (value > 255) return std::unexpected("byte value out of range");
      out.push_back(static_cast<char>(value));
    }
    // An empty array gives an empty string, not an error, and zero bytes are kept since the string
    // carries its length.
    return out;
  }
  if (data) {
    if (!data->is_string()) return std::unexpected("data must be a string");
    return data->get<std::string>();
  }
  return std::unexpected("data or bytes is required");
}

void add_terminal_commands(protocol::CommandTable& table,
                           const std::shared_ptr<core::CoreService>& core) {
  table.add("terminal_list", protocol::bind(core, terminal_list));
  table.add("terminal_spawn", protocol::bind(core, terminal_spawn));
  table.add("terminal_write", protocol::bind(core, terminal_write));
  table.add("surface_write", protocol::bind(core, terminal_write));
  // The same names as above, now with their quick form; both forms read the arguments through the
  // same code, so a bad request gets the same error either way.
  table.add_quick("terminal_write", protocol::bind_quick(core, terminal_write_quick));
  table.add_quick("surface_write", protocol::bind_quick(core, terminal_write_quick));
  table.add("terminal_resize", protocol::bind(core, terminal_resize));
  table.add("surface_resize", protocol::bind(core, terminal_resize));
  table.add_quick("terminal_resize", protocol::bind_quick(core, terminal_resize_quick));
  table.add_quick("surface_resize", protocol::bind_quick(core, terminal_resize_quick));
  table.add("terminal_kill", protocol::bind(core, terminal_kill));
  table.add("surface_destroy", protocol::bind(core, terminal_kill));
  // A kill waits only for its terminal to end and its workspace to be saved.
  table.mark_prompt("terminal_kill");
  table.mark_prompt("surface_destroy");
  // Not marked prompt: a restart also captures the old output and starts a new shell.
  table.add("terminal_restart", protocol::bind(core, terminal_restart));
  table.add("terminal_update_metadata", protocol::bind(core, terminal_update_metadata));
  table.add("terminal_profiles", protocol::bind(core, terminal_profiles));
  table.add("workspace_ensure_terminal", protocol::bind(core, workspace_ensure_terminal));
}

}  // namespace zelk::core
