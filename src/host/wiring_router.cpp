#include "host/wiring_router.h"

#include <nlohmann/json.hpp>

#include "core/terminal_io.h"
#include "host/host_states.h"
#include "json/args.h"

namespace zelk::host {
namespace {

bool mentions_missing_session(std::string_view error) {
  std::string lowered(error);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered.find("session not found") != std::string::npos;
}

// terminal_read / surface_read. A terminal whose session is gone reads as empty at the
// requested offset, so a front end paging through output just sees it stop.
Answer terminal_read(const nlohmann::json& args, HostStates& states) {
  auto surface = json::required(json::arg_string_any(args, {"surface"}), "surface required");
  if (!surface) return std::unexpected(surface.error());
  const auto offset = json::arg_u64_any(args, {"offset"});
  const auto limit = json::arg_u64_any(args, {"limit"});

  auto chunk = core::read_terminal_output(*states.core, *surface, offset, limit);
  if (chunk) return nlohmann::json(*chunk);
  if (!mentions_missing_session(chunk.error())) return std::unexpected(chunk.error());
  terminal::TerminalReadChunk empty;
  empty.surface = *surface;
  empty.offset = empty.next_offset = offset.value_or(0);
  return nlohmann::json(empty);
}

}  // namespace

DispatchOutcome route_wiring_command(std::string_view cmd, const nlohmann::json& args,
                                     HostStates& states) {
  if (cmd == "terminal_read" || cmd == "surface_read") return terminal_read(args, states);
  return std::nullopt;
}

}  // namespace zelk::host
