/*
 * Finds the peer command-line programs on PATH and builds the command that starts one.
 * discover_cli_peers probes the known peers one after another and adds a scan of external
 * sessions. build_clilink_launch_hint serves a launch instead: it picks the kind, looks for its
 * program, passes program and folder through check_cwd_shell_safe and then single_quoted, and
 * joins them into one line. That order matters, since the check removes or refuses characters
 * while the quoting makes the rest literal.
 */
#include "external/peers.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "external/sessions.h"
#include "external/text_cuts.h"
#include "json/args.h"
#include "platform/executables.h"
#include "platform/process_runner.h"
#include "text/lines.h"
#include "text/utf8.h"

namespace zelk::external {
namespace {

using nlohmann::json;

// A peer that hangs on --version must not hold a discovery for ever.
constexpr auto kVersionProbeTimeout = std::chrono::seconds(10);

std::optional<std::string> version_of(const std::string& program) {
  platform::ProcessRequest request;
  request.program = program;
  request.args = {"--version"};
  request.timeout = kVersionProbeTimeout;
  const auto ran = platform::run_process(request);
  // A failed run, a non-zero exit or silence gives no version. The peer still counts as available,
  // with a null version.
  if (!ran || ran->exit_code != 0 || ran->stdout.empty()) return std::nullopt;
  const auto lines = text::split_lines(ran->stdout);
  const auto first = lines.empty() ? std::string_view() : lines.front();
  // Only the first line is kept, trimmed and cut to 80 characters, so a long banner does not end
  // up in the peer object.
  return first_chars(text::trim_whitespace(first), 80);
}

}  // namespace

const json* first_present(const json& args, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (const auto* value = zelk::json::member(args, key)) return value;
  }
  return nullptr;
}

std::optional<std::string> first_present_string(const json& args,
                                                std::initializer_list<std::string_view> keys) {
  const auto* value = first_present(args, keys);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> locate_cli_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  return platform::find_executable_in_path(name, path ? path : "");
}

json probe_cli_peer(std::string_view kind, const std::vector<std::string>& names) {
  json peer = {{"kind", kind}, {"available", false}, {"path", nullptr}, {"version", nullptr}};
  for (const auto& name : names) {
    const auto found = locate_cli_on_path(name);
    // Names are tried in order and the first one found settles the peer, even when its version
    // cannot be read.
    if (!found) continue;
    peer["available"] = true;
    peer["path"] = text::decode_utf8_lossy(*found);
    if (auto version = version_of(*found)) peer["version"] = *version;
    break;
  }
  return peer;
}

json discover_cli_peers(const json& args) {
  const auto limit = zelk::json::value_as_u64(zelk::json::member(args, "limit")).value_or(16);
  const auto root = first_present_string(args, {"workspaceRoot", "workspace_root"});
  auto peers = json::array();
  peers.push_back(probe_cli_peer("morvek", {"morvek", "xmorvek"}));
  peers.push_back(probe_cli_peer("codex", {"codex"}));
  peers.push_back(probe_cli_peer("claude", {"claude"}));
  peers.push_back(probe_cli_peer("grok", {"grok"}));
  // The limit is brought into 1 to 32: 0 becomes 1, 100 becomes 32, and an absent limit is 16.
  const auto scan = discover_external_sessions(root, std::clamp<std::uint64_t>(limit, 1, 32));
  return {{"peers", std::move(peers)},
          {"sessions", scan_to_json(scan)},
          {"note",
           {"Linked Mode (Win): discover installed CLIs and external sessions.",
            "Launch missing peers from their installers; zelk does not bundle mac helpers.",
            "Use /resume to continue an external session in Agent Chat."}},
          {"workspace", root ? json(*root) : json(nullptr)},
          {"linked_mode", true}};
}

std::expected<std::string, std::string> check_cwd_shell_safe(std::string_view text) {
  if (text.empty()) return std::unexpected("cwd path is empty");
  // The explicit length of 18 is needed because the list starts with a NUL, where a plain literal
  // would end at once. It must change with the list. The single quote is not in it, as
  // single_quoted can carry one.
  constexpr std::string_view kDenied("\0\t\n\r!$&();<>`{|}%^", 18);
  if (text.find_first_of(kDenied) != std::string_view::npos) {
    return std::unexpected("cwd path contains shell-unsafe characters");
  }
  std::string out(text);
  std::erase(out, '"');
  return out;
}

// A single quote cannot be escaped inside single quotes, so each one closes the word, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

std::expected<json, std::string> build_clilink_launch_hint(const json& args) {
  std::string kind = "morvek";
  if (auto given = first_present_string(args, {"kind", "cli"})) {
    constexpr std::string_view kKinds[] = {"morvek", "xmorvek", "codex", "claude", "grok"};
    // A kind outside the list is not an error; it falls back to morvek.
    if (std::ranges::find(kKinds, *given) != std::end(kKinds)) kind = *given;
  }
  const std::string cwd =
      first_present_string(args, {"cwd", "workspace", "workspaceRoot", "workspace_root"})
          .value_or(".");
  std::vector<std::string> names = {kind};
  // Either name can stand in for the other, with the requested one tried first. The hint keeps the
  // requested kind even when the other program is found.
  if (kind == "morvek") names = {"morvek", "xmorvek"};
  if (kind == "xmorvek") names = {"xmorvek", "morvek"};
  std::optional<std::string> executable;
  for (const auto& name : names) {
    if ((executable = locate_cli_on_path(name))) break;
  }
  if (executable) executable = text::decode_utf8_lossy(*executable);
  const auto clean_cwd = check_cwd_shell_safe(cwd);
  if (!clean_cwd) return std::unexpected(clean_cwd.error());
  // With no program found the bare kind takes its place, so the hint still holds a readable
  // command next to available false.
  const auto clean_program = check_cwd_shell_safe(executable.value_or(kind));
  if (!clean_program) return std::unexpected(clean_program.error());
  // The command is typed into a POSIX shell: single quotes keep every remaining character
  // literal, where a backslash inside double quotes could escape the closing quote.
  std::string command = single_quoted(*clean_program);
  // The folder flag depends on the peer: codex in /w gets --cd '/w', while grok gets none and
  // starts in whatever folder the shell is in.
  if (kind == "codex") {
    command += " --cd " + single_quoted(*clean_cwd);
  } else if (kind != "grok") {
    command += " --cwd " + single_quoted(*clean_cwd);
  }
  return json{{"kind", kind},
              {"command", command},
              {"cwd", cwd},
              {"executable", executable ? json(*executable) : json(nullptr)},
              {"available", executable.has_value()},
              {"note", "Run in an zelk terminal pane (Linked Mode does not spawn foreign GUI)."}};
}

}  // namespace zelk::external
