// clilink_open_in_terminal: types a peer's launch command into a terminal pane.
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_set>

#include "core/spawn_spec.h"
#include "core/terminal_io.h"
#include "core/terminal_spawn.h"
#include "core/terminal_status.h"
#include "external/clilink.h"
#include "external/peers.h"

namespace zelk::external {
namespace {

using nlohmann::json;
using protocol::Error;

// Builds a peer's launch command, picks a terminal pane for it and types it there.
// open_in_terminal takes the command from build_clilink_launch_hint and stops before touching any
// terminal when the hint fails or the CLI is not installed. Otherwise it uses the named surface,
// an existing terminal or a newly spawned one, in that order of preference. The pane must exist
// before the pause and the write, since the command arrives as keyboard input.
std::optional<std::string> json_text(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An existing terminal: the first running one, else the first of all.
protocol::Result<std::string> reused_surface(core::CoreService& core) {
  const auto terminals = core::list_terminals(core);
  for (const auto& t : terminals) {
    if (t.running) return t.id;
  }
  if (terminals.empty())
    return std::unexpected(Error("no terminal to reuse \u2014 spawn a pane first"));
  return terminals.front().id;
}

// A new terminal in the workspace (the active one without a handle): the new id with the
// greatest text, as another request may have added one meanwhile.
protocol::Result<std::string> spawned_surface(core::CoreService& core,
                                              const std::optional<std::string>& workspace,
                                              const std::optional<std::string>& cwd) {
  // The ids are noted before the spawn because the new terminal is recognised by its absence from
  // this set; taken later, the set would already hold it.
  std::unordered_set<std::string> before;
  for (const auto& t : core::list_terminals(core)) before.insert(t.id);
  core::SpawnInputs inputs;
  inputs.cwd = cwd;
  auto spec = core::build_terminal_spawn_spec(core, inputs);
  if (!spec) return std::unexpected(spec.error());
  auto spawned = core::spawn_terminal(core, std::move(*spec), workspace);
  if (!spawned) return std::unexpected(spawned.error());
  const auto after = core::list_terminals(core);
  for (auto it = after.rbegin(); it != after.rend(); ++it) {
    if (!before.contains(it->id)) return it->id;
  }
  // No new id was in the list, so it is read once more and its last entry taken, whether or not
  // that entry is new.
  const auto last = core::list_terminals(core);
  if (last.empty()) return std::unexpected(Error("spawned terminal but no surface id listed"));
  return last.back().id;
}

protocol::Answer open_in_terminal(core::CoreService& core, const json& args) {
  auto hint = build_clilink_launch_hint(args);
  if (!hint) return std::unexpected(Error::invalid_argument(hint.error()));
  const auto kind = json_text(*hint, "kind").value_or("morvek");
  const auto command = json_text(*hint, "command");
  if (!command) return std::unexpected(Error("launch command missing"));
  const auto cwd = json_text(*hint, "cwd");
  // A missing CLI is an ordinary answer with ok false, not an error, so the caller still gets the
  // command to show. No pane is spawned for it.
  if ((*hint)["available"] != true) {
    return json{{"ok", false},
                {"kind", kind},
                {"command", *command},
                {"error", "CLI `" + kind + "` not found on PATH \u2014 install it, then retry"},
                {"note", "Linked Mode will not invent a fake peer binary."}};
  }
  const auto workspace = first_present_string(args, {"workspace", "workspaceHandle", "handle"});
  const auto reuse = first_present(args, {"reuse_surface", "reuseSurface"});
  const auto surface = first_present_string(args, {"surface", "surface_id", "surfaceId"});

  // A named surface wins over reuse: "surface":"t1" with "reuse_surface":true types into t1. An
  // empty surface text counts as none given.
  protocol::Result<std::string> target = [&]() -> protocol::Result<std::string> {
    if (surface && !surface->empty()) return *surface;
    // Only the JSON boolean true asks for reuse; the text "true" or the number 1 leads to a new
    // pane.
    if (reuse && *reuse == true) return reused_surface(core);
    return spawned_surface(core, workspace, cwd);
  }();
  if (!target) return std::unexpected(target.error());
  // The shell of a new pane needs a moment before it reads what is typed.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  std::string typed = *command;
  // The newline is what makes the shell run the command; without it the text would just sit at the
  // prompt.
  if (!typed.ends_with('\n')) typed += '\n';
  if (auto written = core::write_terminal_input(core, *target, typed); !written) {
    return std::unexpected(written.error());
  }
  return json{
      {"ok", true},
      {"kind", kind},
      {"command", *command},
      {"cwd", cwd ? json(*cwd) : json(nullptr)},
      {"surface", *target},
      {"note", "Peer CLI command sent to terminal. Linked Mode does not launch foreign GUIs."}};
}

}  // namespace

std::optional<protocol::Answer> handle_clilink_open_in_terminal(core::CoreService& core,
                                                                std::string_view cmd,
                                                                const json& args) {
  // No value means the command belongs to another handler, which differs from an answer that holds
  // an error.
  if (cmd != "clilink_open_in_terminal") return std::nullopt;
  return open_in_terminal(core, args);
}

}  // namespace zelk::external
