// The five Linked Mode commands answered at the clilink stop.
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "external/clilink.h"
#include "external/peers.h"
#include "external/sessions.h"
#include "json/args.h"
#include "protocol/module_chain.h"

namespace zelk::external {
namespace {

using nlohmann::json;

// A key that is absent, or whose value does not read as an unsigned number, quietly takes the
// fallback instead of failing the command.
std::uint64_t count_arg(const json& args, std::string_view key, std::uint64_t fallback) {
  return zelk::json::value_as_u64(zelk::json::member(args, key)).value_or(fallback);
}

json fleet_status(const json& args) {
  const auto discovery = discover_cli_peers(args);
  const auto& peers = discovery["peers"];
  std::size_t available = 0;
  for (const auto& peer : peers) {
    // Counts a peer only when "available" is the JSON boolean true; a missing key or the string
    // "true" adds nothing. Three peers with one true give available 1, total 3 and ready true.
    if (auto it = peer.find("available"); it != peer.end() && *it == true) ++available;
  }
  return {{"available", available},
          {"total", peers.size()},
          {"peers", peers},
          {"ready", available > 0},
          {"hint", available == 0 ? "No CLI peers found on PATH"
                                  : "Fleet peers available \u2014 open terminal panes or /resume"}};
}

// Either key can name the session, and the answer echoes the value under "session_id" even when it
// came in as "path". A failed read becomes an error answer, not a JSON body with ok false.
protocol::Answer session_read(const json& args) {
  const auto session = first_present_string(args, {"session_id", "path"});
  if (!session) return std::unexpected(protocol::Error::invalid_argument("session_id required"));
  auto excerpt = read_external_session_transcript(*session, count_arg(args, "max_chars", 12000));
  if (!excerpt) return std::unexpected(protocol::Error(excerpt.error()));
  return json{{"ok", true}, {"session_id", *session}, {"excerpt", *excerpt}};
}

protocol::Answer session_list(const json& args) {
  // A limit of 0 becomes 1, 500 becomes 100, and none at all gives 16.
  const auto limit = std::clamp<std::uint64_t>(count_arg(args, "limit", 16), 1, 100);
  return scan_to_json(
      discover_external_sessions(first_present_string(args, {"workspace_root"}), limit));
}

protocol::Answer launch_hint(const json& args) {
  auto hint = build_clilink_launch_hint(args);
  // Whatever stops the builder is reported as the caller's invalid argument.
  if (!hint) return std::unexpected(protocol::Error::invalid_argument(hint.error()));
  return std::move(*hint);
}

struct ClilinkCommand {
  std::string_view name;
  protocol::Answer (*handler)(const json&);
};

// Both the dispatch and the list of names read this table, so a new command needs just one row. A
// function pointer must match the return type exactly, so fleet_status, which returns plain JSON,
// goes through a lambda that converts it.
constexpr std::array<ClilinkCommand, 5> kClilinkCommands = {{
    {"clilink_discover",
     [](const json& args) -> protocol::Answer { return discover_cli_peers(args); }},
    {"clilink_fleet_status",
     [](const json& args) -> protocol::Answer { return fleet_status(args); }},
    {"clilink_session_list", session_list},
    {"clilink_session_read", session_read},
    {"clilink_launch_hint", launch_hint},
}};

}  // namespace

std::optional<protocol::Answer> handle_clilink_request(std::string_view cmd, const json& args) {
  for (const auto& command : kClilinkCommands) {
    if (command.name == cmd) return command.handler(args);
  }
  return std::nullopt;
}

std::vector<std::string> clilink_command_names() {
  return protocol::entry_names(kClilinkCommands);
}

}  // namespace zelk::external
