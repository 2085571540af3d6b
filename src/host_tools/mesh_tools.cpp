/*
 * Runs the mesh tools along two paths that part in run_mesh_tool. A peer tool goes to
 * handle_mesh_tool, which works with the core's terminals and, for the timeline, the mesh too;
 * another name is turned into a mesh method and forwarded. Results are nested: an empty optional
 * means that nobody handled the name, an unexpected inside it means that the call was handled and
 * failed. The mesh itself is shared and comes out of the agent state, where it may not be set.
 */
#include "host_tools/mesh_tools.h"

#include <array>
#include <memory>

#include "agent_state/state.h"
#include "agent_state/workspace_roots.h"
#include "core/terminal_io.h"
#include "core/terminal_status.h"
#include "json/args.h"
#include "mesh/commands.h"
#include "text/rfc3339.h"
#include "text/utf8.h"

namespace zelk::host_tools {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 12> kMeshRequestTools = {
    "zelk_mesh_status",         "zelk_mesh_list_peers",        "zelk_mesh_list_tasks",
    "zelk_mesh_board_messages", "zelk_mesh_dispatch_task",     "zelk_mesh_complete_task",
    "zelk_mesh_fail_task",      "zelk_mesh_validate_evidence", "zelk_mesh_dispatch_log",
    "zelk_mesh_loop_start",     "zelk_mesh_loop_tick",         "zelk_mesh_loop_stop"};
constexpr std::array<std::string_view, 4> kMeshPeerTools = {
    "zelk_mesh_read_peer", "zelk_mesh_dispatch", "zelk_mesh_timeline", "zelk_mesh_handoff"};
// Peers read back at most this many terminals per call.
constexpr std::size_t kReadPeerLimit = 4;

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

// Copies the shared pointer out of the locked slot. The guard is a temporary that ends with this
// statement, so requests run without it, while the copy keeps the mesh alive. Null means that no
// mesh is wired, which callers must check.
std::shared_ptr<mesh::MeshHostState> mesh_handle(agent_state::AgentHostState& state) {
  return *state.mesh.lock();
}

std::string now_text() {
  return text::format_rfc3339(text::now_utc());
}

// The first argument names are the direct ones, "role" the last; reading and sending pick their
// terminals here, so both reach the same ones for the same arguments.
std::vector<std::string> peer_terminals(core::CoreService& core, const json& args) {
  return agent_state::list_terminals_matching(
      core, zelk::json::arg_string_any(args, {"target", "peer", "peer_id", "role"}));
}

json read_peers(core::CoreService& core, const json& args) {
  json peers = json::array();
  const auto surfaces = peer_terminals(core, args);
  // With six matching terminals only the first four are read. With none, the reply is still "ok"
  // true and has an empty list.
  for (std::size_t i = 0; i < surfaces.size() && i < kReadPeerLimit; ++i) {
    auto chunk = core::read_terminal_output(core, surfaces[i], std::nullopt, std::nullopt);
    // A terminal that cannot be read stays in the list with empty output, so one failure does not
    // hide the other peers. Terminal bytes may break off inside a character, hence the lossy
    // decoding.
    peers.push_back({{"surface", surfaces[i]},
                     {"output", chunk ? text::decode_utf8_lossy(chunk->bytes) : std::string()}});
  }
  return json{{"ok", true}, {"peers", std::move(peers)}};
}

// Serves both dispatch and handoff; `mode` only labels the reply. A missing message is an error,
// while a lack of matching terminals is an ordinary reply with a hint the model can act on.
std::expected<json, std::string> send_to_peers(core::CoreService& core, const json& args,
                                               std::string_view mode) {
  auto message = zelk::json::arg_string_any(args, {"message", "text", "prompt"});
  if (!message || text::trim_whitespace(*message).empty()) {
    return std::unexpected(std::string("message required"));
  }
  const auto surfaces = peer_terminals(core, args);
  if (surfaces.empty()) {
    return json{{"ok", false},
                {"error", "no_mesh_peer_terminal"},
                {"hint",
                 "register mesh peers or pass an explicit target matching a terminal "
                 "title/role"}};
  }
  json targets = json::array();
  bool any_sent = false;
  for (const auto& surface : surfaces) {
    // The message goes out as it was given; trimming serves only the blank test above. Unlike
    // reading, sending has no limit on the number of terminals.
    auto written = core::write_terminal_input(core, surface, *message);
    if (written) {
      any_sent = true;
      targets.push_back({{"surface", surface}, {"sent", true}});
    } else {
      targets.push_back({{"surface", surface}, {"sent", false}, {"error", written.error().text}});
    }
  }
  // One delivery is enough for "ok": if one of three writes succeeds it is true, and `targets`
  // shows which two failed and why.
  return json{
      {"ok", any_sent}, {"mode", mode}, {"targets", std::move(targets)}, {"at", now_text()}};
}

std::expected<json, std::string> timeline(core::CoreService& core, mesh::MeshHostState& mesh) {
  auto status = mesh::handle_mesh_request(mesh, "mesh_status", json::object());
  // The status is the one part the timeline cannot do without, so an unhandled request is an error
  // here, whereas it becomes an empty array for the three asks below.
  if (!status) return std::unexpected(std::string("mesh_status unavailable"));
  if (!*status) return std::unexpected(status->error());
  json snapshot{{"ok", true}, {"mesh", **status}};
  // Each entry pairs the key in the reply with the mesh method and its arguments.
  const std::array<std::pair<std::string_view, std::pair<std::string_view, json>>, 3> asks = {{
      {"peers", {"mesh_list_peers", json::object()}},
      {"board", {"mesh_board_messages", json{{"limit", 20}}}},
      {"dispatch_log", {"mesh_dispatch_log", json::object()}},
  }};
  for (const auto& [key, ask] : asks) {
    auto answer = mesh::handle_mesh_request(mesh, ask.first, ask.second);
    // A handled request that failed ends the whole timeline; no partial snapshot is returned.
    if (answer && !*answer) return std::unexpected(answer->error());
    snapshot[std::string(key)] = answer ? **answer : json::array();
  }
  json terminals = json::array();
  for (const auto& t : core::list_terminals(core)) {
    terminals.push_back({{"id", t.id},
                         {"title", t.title ? json(*t.title) : json(nullptr)},
                         {"running", t.running}});
  }
  snapshot["terminals"] = std::move(terminals);
  snapshot["generated_at"] = now_text();
  return snapshot;
}

// The dispatch tool's schema offers `peer`, `task` and `context`, while the mesh request it
// forwards to reads `target` and `payload`: the schema's keys stand in for absent ones, so a
// model that follows its schema reaches the mesh. The request's own keys still win.
json dispatch_task_request(const json& args) {
  // Arguments that are not an object are replaced by an empty one, since writing a key into
  // another JSON type would throw.
  json request = args.is_object() ? args : json::object();
  if (!zelk::json::arg_string_any(args, {"target"})) {
    if (auto peer = zelk::json::arg_string_any(args, {"peer"})) request["target"] = *peer;
  }
  if (!zelk::json::arg_string_any(args, {"payload"})) {
    // Task "t" with context "c" becomes the payload "t", a blank line and "Context: c"; a blank
    // context is dropped. The keys peer, task and context stay in the request beside the new ones.
    if (auto task = zelk::json::arg_string_any(args, {"task"})) {
      auto context = zelk::json::arg_string_any(args, {"context"});
      request["payload"] = context && !text::trim_whitespace(*context).empty()
                               ? *task + "\n\nContext: " + *context
                               : *task;
    }
  }
  return request;
}

}  // namespace

bool is_mesh_request_tool(std::string_view name) {
  return listed(kMeshRequestTools, name);
}
bool is_mesh_peer_tool(std::string_view name) {
  return listed(kMeshPeerTools, name);
}
std::vector<std::string> mesh_peer_tool_names() {
  return {kMeshPeerTools.begin(), kMeshPeerTools.end()};
}

std::optional<std::expected<json, std::string>> handle_mesh_tool(core::CoreService& core,
                                                                 mesh::MeshHostState& mesh,
                                                                 std::string_view name,
                                                                 const json& args) {
  // The names here must match kMeshPeerTools: one listed there without a branch here ends as
  // "produced no result" in run_mesh_tool.
  if (name == "zelk_mesh_read_peer") return read_peers(core, args);
  if (name == "zelk_mesh_dispatch") return send_to_peers(core, args, "dispatch");
  if (name == "zelk_mesh_handoff") return send_to_peers(core, args, "handoff");
  if (name == "zelk_mesh_timeline") return timeline(core, mesh);
  return std::nullopt;
}

HostToolReply run_mesh_tool(core::CoreService& core, agent_state::AgentHostState& state,
                            std::string_view name, const json& args) {
  auto mesh = mesh_handle(state);
  // Failures are returned as ordinary reply text that begins with "error: ", not as the reply
  // type's error side.
  if (!mesh) return "error: mesh runtime not wired in this process";
  if (is_mesh_peer_tool(name)) {
    auto outcome = handle_mesh_tool(core, *mesh, name, args);
    if (!outcome) return "error: mesh service tool `" + std::string(name) + "` produced no result";
    if (!*outcome) return "error: " + outcome->error();
    // With the replace handler, invalid UTF-8 in a string becomes a replacement character; the
    // default handler would throw.
    return (*outcome)->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  // "zelk_mesh_status" becomes "mesh_status". The loop also removes a repeated prefix.
  std::string method(name);
  while (method.starts_with("zelk_")) method.erase(0, 5);
  // Only the dispatch tool needs its keys adapted; the other requests get their arguments
  // unchanged. A name the mesh does not know comes back as an empty optional and is reported as
  // ignored.
  auto outcome = mesh::handle_mesh_request(
      *mesh, method, name == "zelk_mesh_dispatch_task" ? dispatch_task_request(args) : args);
  if (!outcome) return "error: mesh handler ignored `" + method + "`";
  if (!*outcome) return "error: " + outcome->error();
  return (*outcome)->dump(-1, ' ', false, json::error_handler_t::replace);
}

// Every outcome is a JSON object, so the caller can place it in a larger one without handling
// errors.
json mesh_status_section(agent_state::AgentHostState& state) {
  auto mesh = mesh_handle(state);
  if (!mesh) return json{{"ok", false}, {"error", "mesh_runtime_not_wired"}};
  auto outcome = mesh::handle_mesh_request(*mesh, "mesh_status", json::object());
  if (!outcome) return json{{"ok", false}, {"error", "mesh handler ignored mesh_status"}};
  if (!*outcome) return json{{"ok", false}, {"error", outcome->error()}};
  return **outcome;
}

}  // namespace zelk::host_tools
