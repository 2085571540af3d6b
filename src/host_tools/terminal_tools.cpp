/*
 * Turns a terminal tool call into core service operations and phrases the outcome as text or
 * compact JSON for the agent. A caller first maps the tool's name with terminal_tool_key, then
 * passes the resulting key to handle_terminal_tool, which picks one handler. Handlers read loosely
 * named arguments from the call and keep no state of their own between calls. Typed input, queued
 * commands and named keys all end in the same core write. An exec without a surface is the
 * exception: it runs a shell child process and waits for its result.
 */
#include "host_tools/terminal_tools.h"

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/pane_ops.h"
#include "core/spawn_args.h"
#include "core/spawn_spec.h"
#include "core/terminal_io.h"
#include "core/terminal_status.h"
#include "core/workspace_ops.h"
#include "json/args.h"
#include "platform/process_runner.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "workspace/summary.h"

namespace zelk::host_tools {
namespace {

using nlohmann::json;

// An explicit argument wins over the call's default surface. An empty result therefore means that
// neither was given, which terminal_exec takes as its cue to run a child process and the other
// users refuse.
std::optional<std::string> surface_arg(const TerminalToolCall& call) {
  if (auto s =
          zelk::json::arg_string_any(call.args, {"surface", "surface_id", "surfaceId", "id"})) {
    return s;
  }
  return call.default_surface;
}

// A non-negative JSON integer; anything else counts as absent.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& args,
                                                  std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // nlohmann::json can hold a non-negative number in its signed type too, for instance when built
  // from an int, so both integer forms are accepted. A value of -1 or 5.0 falls through to absent.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

// Completes a line so that the shell acts on it: "ls" becomes "ls\n", while text already ending in
// a newline or carriage return is unchanged. The emptiness test must come first, because back() on
// an empty string is undefined; empty text becomes a bare newline.
std::string with_line_end(std::string text) {
  if (text.empty() || (text.back() != '\n' && text.back() != '\r')) text.push_back('\n');
  return text;
}

HostToolReply terminal_list(const TerminalToolCall& call) {
  json rows = json::array();
  for (const auto& info : core::list_terminals(call.core)) {
    rows.push_back({{"id", info.id},
                    {"title", info.title ? json(*info.title) : json(nullptr)},
                    {"shell", info.shell},
                    {"cwd", info.cwd ? json(*info.cwd) : json(nullptr)},
                    {"running", info.running},
                    {"status", info.status}});
  }
  return json{{"count", rows.size()}, {"ok", true}, {"terminals", rows}}.dump();
}

// The newest bytes of the surface's scrollback, at most kTerminalReadBytes.
core::Result<std::string> scrollback_tail(core::CoreService& core, const std::string& surface) {
  // Asking for zero bytes at the largest possible offset is how the end position is learned; the
  // second read then fetches the data.
  auto end =
      core::read_terminal_output(core, surface, std::numeric_limits<std::uint64_t>::max(), 0);
  if (!end) return std::unexpected(end.error());
  // With an end at 300000 the read starts at 37856. The comparison keeps the unsigned subtraction
  // from wrapping when the scrollback is shorter than the limit. A start in mid-stream can cut the
  // first line short.
  const auto from = end->offset > kTerminalReadBytes ? end->offset - kTerminalReadBytes : 0;
  auto chunk = core::read_terminal_output(core, surface, from, kTerminalReadBytes);
  if (!chunk) return std::unexpected(chunk.error());
  return std::move(chunk->bytes);
}

// Splits the scrollback tail into lines and answers the last `lines` of them, joined by newlines.
// A missing surface is a refusal, but a failed read is answered as ordinary text that begins with
// "error: ".
HostToolReply terminal_read(const TerminalToolCall& call) {
  const auto surface = surface_arg(call);
  if (!surface) {
    return std::unexpected("surface required for terminal_read (call zelk_terminal_list first)");
  }
  std::size_t count = 80;
  if (auto n = non_negative_integer(call.args, "lines")) {
    // Absent or unusable values keep 80; 0 becomes 1 and 500 becomes 200. Clamping happens in 64
    // bits, before the narrowing to size_t.
    count = static_cast<std::size_t>(std::clamp<std::uint64_t>(*n, 1, 200));
  }
  auto text = scrollback_tail(call.core, *surface);
  if (!text) return "error: " + text.error().text;
  std::vector<std::string_view> lines;
  // The views in `lines` point into `text`, which must stay alive and unchanged until the output
  // is joined.
  std::string_view rest = *text;
  while (true) {
    const auto at = rest.find('\n');
    auto line = rest.substr(0, at);
    // Only a carriage return directly before a newline is dropped, so the unfinished last line
    // keeps its bytes.
    if (at != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // The piece after the last newline counts as a line even when empty: "a\nb\n" gives "a", "b"
    // and "", so a count of 2 answers "b\n".
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  const auto first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (auto i = first; i < lines.size(); ++i) {
    if (i > first) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

HostToolReply terminal_send(const TerminalToolCall& call) {
  const auto surface = surface_arg(call);
  if (!surface) {
    return std::unexpected("surface required for terminal_send (focus a terminal pane first)");
  }
  auto text = zelk::json::arg_string_any(call.args, {"text", "input", "data", "command"});
  if (!text) return std::unexpected("text required");
  const auto bytes = with_line_end(std::move(*text));
  if (auto written = core::write_terminal_input(call.core, *surface, bytes); !written) {
    return std::unexpected(written.error().text);
  }
  // The count includes an added line end: "ls" reports 3 bytes.
  return "sent " + std::to_string(bytes.size()) + " bytes to surface " + *surface;
}

// Runs the command through /bin/sh in the workspace folder, or the current one without a root, and
// waits for it to end or time out. A process that cannot be run is a refusal; a timeout is
// answered as text.
HostToolReply run_child(const TerminalToolCall& call, const std::string& command) {
  platform::ProcessRequest request;
  request.program = "/bin/sh";
  request.args = {"-c", command};
  request.cwd = std::filesystem::path(call.workspace_root.value_or("."));
  request.timeout = call.exec_timeout;
  request.stdout_limit = 262144;
  request.stderr_limit = 65536;
  if (call.cancel) request.cancel = *call.cancel;
  auto ran = platform::run_process(request);
  if (!ran) return std::unexpected(ran.error());
  if (ran->timed_out) return "error: timed out running: " + command;
  // Whitespace here is the space and bytes 9 to 13. When stdout holds nothing else, stderr is
  // shown in its place; the two are not combined.
  const bool has_stdout = std::any_of(ran->stdout.begin(), ran->stdout.end(), [](unsigned char c) {
    return c != ' ' && (c < '\t' || c > '\r');
  });
  const auto& shown = has_stdout ? ran->stdout : ran->stderr;
  // A child without an exit code is reported as None, a normal end as for example Some(0).
  const auto code = ran->exit_code ? "Some(" + std::to_string(*ran->exit_code) + ")" : "None";
  return "exit=" + code + "\n" + std::string(text::take_chars(shown, kExecShownChars));
}

HostToolReply terminal_exec(const TerminalToolCall& call) {
  auto command = zelk::json::arg_string_any(call.args, {"command", "cmd", "input", "text"});
  if (!command) return std::unexpected("command required");
  const auto surface = surface_arg(call);
  // The command runs to completion only on this path. With a surface it is merely typed into the
  // terminal, so the reply can say it was queued but carries no output or exit code.
  if (!surface) return run_child(call, *command);
  if (auto written = core::write_terminal_input(call.core, *surface, with_line_end(*command));
      !written) {
    return std::unexpected(written.error().text);
  }
  return "exec queued on surface " + *surface + ": " + *command;
}

HostToolReply terminal_send_key(const TerminalToolCall& call) {
  const auto surface = surface_arg(call);
  if (!surface) {
    return std::unexpected("surface required for terminal_send_key (focus a terminal pane first)");
  }
  const auto key = zelk::json::arg_string_any(call.args, {"key", "name", "input"});
  if (!key) return std::unexpected("key required");
  // No line end is added, so a key arrives as exactly its own bytes.
  if (auto written = core::write_terminal_input(call.core, *surface, key_bytes(*key)); !written) {
    return std::unexpected(written.error().text);
  }
  return "sent key `" + *key + "` to surface " + *surface;
}

HostToolReply surface_split(const TerminalToolCall& call) {
  const auto workspace =
      zelk::json::arg_string_any(call.args, {"workspace", "handle", "workspace_id"});
  if (!workspace) return std::unexpected("workspace required for surface_split");
  const auto pane = zelk::json::arg_string_any(call.args, {"pane", "from", "source"});
  if (!pane) return std::unexpected("pane required for surface_split");
  const auto dir = text::ascii_lower(
      zelk::json::arg_string_any(call.args, {"direction", "dir", "orientation", "split"})
          .value_or("horizontal"));
  // Any other word, including a misspelt one, splits horizontally, as does a missing direction.
  const bool vertical = dir == "v" || dir == "col" || dir == "column" || dir == "vertical";
  // The new terminal starts with the default shell; the model does not choose programs here.
  auto spec = core::build_terminal_spawn_spec(call.core, core::SpawnInputs{});
  if (!spec) return "error: " + spec.error().text;
  auto split = core::split_pane(
      call.core, *workspace, *pane,
      vertical ? workspace::SplitDirection::Vertical : workspace::SplitDirection::Horizontal,
      std::move(*spec));
  if (!split) return "error: " + split.error().text;
  return workspace::to_json(*split).dump();
}

HostToolReply workspace_create(const TerminalToolCall& call) {
  auto name =
      zelk::json::arg_string_any(call.args, {"name", "title", "input"}).value_or("Workspace");
  auto path =
      zelk::json::arg_string_any(call.args, {"path", "project_path", "projectPath", "root"});
  auto made = core::create_workspace(call.core, std::move(name), std::move(path));
  if (!made) return std::unexpected(made.error().text);
  return workspace::to_json(*made).dump();
}

// Each key here except the last needs its own branch in handle_terminal_tool, whose final return
// takes whatever is left as workspace_create.
constexpr std::array<std::string_view, 7> kKeys = {
    "terminal_list",     "terminal_read", "terminal_send",   "terminal_exec",
    "terminal_send_key", "surface_split", "workspace_create"};

}  // namespace

std::optional<std::string_view> terminal_tool_key(std::string_view name) {
  // The prefix is optional, so "zelk_terminal_read" and "terminal_read" give the same key.
  if (name.starts_with("zelk_")) name.remove_prefix(5);
  for (auto key : kKeys) {
    // Returns the table's view rather than the caller's, so the key stays valid after the name's
    // storage is gone.
    if (key == name) return key;
  }
  return std::nullopt;
}

std::string key_bytes(std::string_view key) {
  static const std::array<std::pair<std::string_view, std::string_view>, 16> table = {{
      {"up", "\x1b[A"},
      {"down", "\x1b[B"},
      {"right", "\x1b[C"},
      {"left", "\x1b[D"},
      {"enter", "\r"},
      {"return", "\r"},
      {"tab", "\t"},
      {"esc", "\x1b"},
      {"escape", "\x1b"},
      {"backspace", "\x7f"},
      {"ctrl-c", "\x03"},
      {"c-c", "\x03"},
      {"ctrl-d", "\x04"},
      {"c-d", "\x04"},
      {"ctrl-z", "\x1a"},
      {"c-z", "\x1a"},
  }};
  // Lower-casing makes the lookup ignore case: "Ctrl-C" finds "ctrl-c" and sends byte 3.
  auto lower = text::ascii_lower(key);
  for (const auto& [name, bytes] : table) {
    if (name == lower) return std::string(bytes);
  }
  return lower;
}

HostToolReply handle_terminal_tool(std::string_view key, const TerminalToolCall& call) {
  if (key == "terminal_list") return terminal_list(call);
  if (key == "terminal_read") return terminal_read(call);
  if (key == "terminal_send") return terminal_send(call);
  if (key == "terminal_exec") return terminal_exec(call);
  if (key == "terminal_send_key") return terminal_send_key(call);
  if (key == "surface_split") return surface_split(call);
  return workspace_create(call);
}

}  // namespace zelk::host_tools
