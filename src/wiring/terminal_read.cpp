// terminal_read / surface_read. A terminal whose session is gone reads as empty at the
// requested offset, so a front end paging through output just sees it stop.
#include <nlohmann/json.hpp>

#include "core/terminal_io.h"
#include "json/args.h"
#include "wiring/handlers.h"

namespace zelk::wiring {

Answer terminal_read(WiringService& s, const nlohmann::json& args) {
  auto surface = json::required(json::arg_string_any(args, {"surface"}), "surface required");
  if (!surface) return std::unexpected(surface.error());
  const auto offset = json::arg_u64_any(args, {"offset"});
  const auto limit = json::arg_u64_any(args, {"limit"});

  auto chunk = core::read_terminal_output(*s.core, *surface, offset, limit);
  if (chunk) return nlohmann::json(*chunk);
  if (!chunk.error().is(protocol::ErrorKind::NotFound)) return std::unexpected(chunk.error());
  terminal::TerminalReadChunk empty;
  empty.surface = *surface;
  empty.offset = empty.next_offset = offset.value_or(0);
  return nlohmann::json(empty);
}

}  // namespace zelk::wiring
